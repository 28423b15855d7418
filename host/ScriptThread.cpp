#include "host/ScriptThread.h"

#include <chrono>
#include <glib.h>
#include <pthread.h>

namespace host {
namespace {

struct QueueSource {
    GSource base;
    ScriptThread* thread;
};

gboolean dispatchQueue(GSource* source, GSourceFunc, gpointer)
{
    return ScriptThread::dispatchSource(source);
}

GSourceFuncs queueSourceFuncs = { nullptr, nullptr, dispatchQueue, nullptr, nullptr, nullptr };

// How long the thread waits awake for more work before it sleeps, and the longest turn
// the queue takes before timers get theirs.
constexpr auto SpinBeforeSleep = std::chrono::microseconds(50);
constexpr auto LongestTurn = std::chrono::milliseconds(2);

} // namespace

ScriptThread::ScriptThread()
    : context_(g_main_context_new())
    , loop_(g_main_loop_new(context_, FALSE))
{
    source_ = g_source_new(&queueSourceFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->thread = this;
    g_source_set_name(source_, "velmarin.script-queue");
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_ready_time(source_, -1);
    g_source_attach(source_, context_);
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "velmarin.script");
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        // Whatever was queued after the loop ended still runs, so nothing is lost silently.
        while (g_main_context_iteration(context_, FALSE)) { }
        g_main_context_pop_thread_default(context_);
    });
}

ScriptThread::~ScriptThread()
{
    stop();
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void ScriptThread::async(platform::dispatch::Task task)
{
    push(std::move(task));
}

void ScriptThread::settle(Settlement settlement)
{
    push(std::move(settlement));
}

void ScriptThread::push(Item item)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        queued_.store(items_.size());
    }
    // A thread that is awake for the queue sees the item itself; only a sleeping one is
    // woken (which costs a system call and a wake-up).
    if (!awake_.load())
        g_source_set_ready_time(source_, 0);
}

int ScriptThread::dispatchSource(void* source)
{
    reinterpret_cast<QueueSource*>(source)->thread->drain();
    return G_SOURCE_CONTINUE;
}

bool ScriptThread::waitBrieflyForMore()
{
    auto until = std::chrono::steady_clock::now() + SpinBeforeSleep;
    while (queued_.load() == 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
    return true;
}

void ScriptThread::drain()
{
    awake_.store(true);
    auto turnEnds = std::chrono::steady_clock::now() + LongestTurn;
    std::vector<Settlement> batch;
    for (;;) {
        std::optional<platform::dispatch::Task> task;
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty() && std::holds_alternative<Settlement>(items_.front())) {
                while (!items_.empty() && batch.size() < Settlement::LargestBatch && std::holds_alternative<Settlement>(items_.front())) {
                    batch.push_back(std::move(std::get<Settlement>(items_.front())));
                    items_.pop_front();
                }
            } else if (!items_.empty()) {
                task = std::move(std::get<platform::dispatch::Task>(items_.front()));
                items_.pop_front();
            }
            queued_.store(items_.size());
        }
        if (!batch.empty()) {
            settler_(batch);
            batch.clear();
        } else if (task) {
            (*task)();
        } else if (!waitBrieflyForMore()) {
            // Asleep from here: a producer that pushes now must wake the context. Check once
            // more after saying so, so that nothing pushed meanwhile waits for a wake-up.
            awake_.store(false);
            std::lock_guard lock(mutex_);
            if (items_.empty()) {
                g_source_set_ready_time(source_, -1);
                return;
            }
            awake_.store(true);
        }
        if (std::chrono::steady_clock::now() >= turnEnds) {
            // Let timers and other sources have their turn; come back at once after.
            awake_.store(false);
            g_source_set_ready_time(source_, 0);
            return;
        }
    }
}

void ScriptThread::stop()
{
    if (!thread_.joinable())
        return;
    async([loop = loop_] { g_main_loop_quit(loop); });
    thread_.join();
}

} // namespace host
