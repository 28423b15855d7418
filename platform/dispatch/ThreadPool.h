// A pool of worker threads of a given width: tasks start in the order they were queued and
// up to `width` of them run at the same time; later ones wait their turn. Threads start as
// work arrives, up to the width, and are then kept, so a pool nobody uses costs nothing.
// The global queues are pools of this kind, and so is any queue that must not take its
// threads from them.
//
// Thread contract: `async` from any thread, also from the pool's own tasks. Destruction
// does not wait: the tasks already queued still run, then the threads end. The name is the
// threads' name, at most 15 bytes (Linux's limit for a thread name).
#pragma once

#include "platform/dispatch/Task.h"

#include <memory>
#include <string>

namespace platform::dispatch {

class ThreadPool {
public:
    // Throws std::invalid_argument for a width of zero or a name Linux cannot give a thread.
    ThreadPool(std::string name, unsigned width);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void async(Task task);

    const std::string& name() const;
    unsigned width() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
