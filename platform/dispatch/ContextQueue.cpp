#include "platform/dispatch/ContextQueue.h"

#include <glib.h>

namespace platform::dispatch {

struct ContextQueue::Source {
    GSource base;
    ContextQueue* queue;
};

static gboolean drain(GSource* source, GSourceFunc, gpointer);

static GSourceFuncs queueSourceFuncs = {
    nullptr, nullptr, drain, nullptr, nullptr, nullptr,
};

ContextQueue::ContextQueue(GMainContext* context, const char* name)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default()))
{
    source_ = g_source_new(&queueSourceFuncs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->queue = this;
    g_source_set_name(source_, name);
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    // A modal panel runs a nested loop inside a task; the FIFO must keep moving there.
    g_source_set_can_recurse(source_, TRUE);
    g_source_set_ready_time(source_, -1);
    g_source_attach(source_, context_);
}

ContextQueue::~ContextQueue()
{
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
}

void ContextQueue::async(Task task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Thread-safe; wakes the context if it is polling.
    g_source_set_ready_time(source_, 0);
}

bool ContextQueue::runOne()
{
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
            g_source_set_ready_time(source_, -1);
            return false;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    return true;
}

int ContextQueue::dispatchSource(void* source)
{
    auto* queue = static_cast<Source*>(source)->queue;
    // Run what was queued before this turn, then let timers and I/O have theirs.
    size_t budget;
    {
        std::lock_guard lock(queue->mutex_);
        budget = queue->tasks_.size();
    }
    while (budget-- > 0 && queue->runOne()) { }
    std::lock_guard lock(queue->mutex_);
    if (queue->tasks_.empty())
        g_source_set_ready_time(queue->source_, -1);
    return G_SOURCE_CONTINUE;
}

static gboolean drain(GSource* source, GSourceFunc, gpointer)
{
    return ContextQueue::dispatchSource(source);
}

} // namespace platform::dispatch
