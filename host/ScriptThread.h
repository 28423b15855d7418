// The script thread: a dedicated thread with its own GLib main context, on which a FIFO
// of tasks (the script queue) and the script's timers run. Only this thread touches the
// JavaScript engine.
//
// Thread contract: `async` from any thread; `stop` from any other thread, once.
#pragma once

#include "platform/dispatch/ContextQueue.h"

#include <memory>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace host {

class ScriptThread {
public:
    ScriptThread();
    ~ScriptThread();
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    void async(platform::dispatch::Task task) { queue_->async(std::move(task)); }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    GMainContext* context() const { return context_; }
    // Runs what is queued, ends the loop and joins the thread.
    void stop();

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::unique_ptr<platform::dispatch::ContextQueue> queue_;
    std::thread thread_;
};

} // namespace host
