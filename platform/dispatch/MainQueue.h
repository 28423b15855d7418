// The main queue: tasks that any thread hands to the main thread, run in FIFO order on
// the GLib default main context, which the main thread iterates (GTK's loop or a plain
// GMainLoop when headless).
//
// Thread contract: `async` from any thread. `sync` from any thread but the main one
// blocks until the task has run; on the main thread it runs the task at once.
#pragma once

#include "platform/dispatch/ContextQueue.h"

namespace platform::dispatch {

bool isMainThread();

class MainQueue {
public:
    static void async(Task task);
    static void sync(Task task);
    static ContextQueue& queue();
};

} // namespace platform::dispatch
