#include "host/ScriptThread.h"

#include <glib.h>
#include <pthread.h>

namespace host {

ScriptThread::ScriptThread()
    : context_(g_main_context_new())
    , loop_(g_main_loop_new(context_, FALSE))
    , queue_(std::make_unique<platform::dispatch::ContextQueue>(context_, "velmarin.script-queue"))
{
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
    queue_.reset();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void ScriptThread::stop()
{
    if (!thread_.joinable())
        return;
    queue_->async([loop = loop_] { g_main_loop_quit(loop); });
    thread_.join();
}

} // namespace host
