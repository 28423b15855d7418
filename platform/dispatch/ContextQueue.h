// A strict FIFO of tasks drained by a GSource on one GMainContext.
//
// Thread contract: `async` may be called from any thread; tasks run on the thread that
// iterates the context, one at a time, in the order they were queued. Timers and other
// sources of the same context run between tasks, never inside one. A nested main loop
// inside a task (a modal panel) keeps draining the same FIFO in order.
#pragma once

#include "platform/dispatch/Task.h"

#include <deque>
#include <mutex>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace platform::dispatch {

class ContextQueue {
public:
    ContextQueue(GMainContext* context, const char* name);
    ~ContextQueue();
    ContextQueue(const ContextQueue&) = delete;
    ContextQueue& operator=(const ContextQueue&) = delete;

    void async(Task task);
    GMainContext* context() const { return context_; }

    // Called by the queue's GSource when it is ready.
    struct Source;
    static int dispatchSource(void* source);

private:
    bool runOne();

    GMainContext* context_;
    GSource* source_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
};

} // namespace platform::dispatch
