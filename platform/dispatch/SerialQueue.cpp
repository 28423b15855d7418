/*
 * Runs a serial queue's tasks on its one worker thread. async appends under the mutex, publishes
 * the backlog size in queued_, and notifies only when the worker sleeps. The worker spins on
 * queued_ for the configured time, then sleeps on the condition variable and takes the whole
 * backlog at once. stopping_ ends the loop only once the backlog is empty.
 */
#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

namespace platform::dispatch {

SerialQueue::SerialQueue(std::string label, std::chrono::microseconds spinBeforeSleep)
    : label_(std::move(label))
    , spinBeforeSleep_(spinBeforeSleep)
    , worker_([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialQueue::async(Task task)
{
    bool sleeping;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        queued_.store(tasks_.size());
        sleeping = sleeping_;
    }
    if (sleeping)
        wake_.notify_one();
}

void SerialQueue::run()
{
    // Linux thread names hold 15 bytes plus the terminating zero, so longer labels are cut.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    std::deque<Task> ready;
    for (;;) {
        if (spinBeforeSleep_.count() > 0) {
            auto until = std::chrono::steady_clock::now() + spinBeforeSleep_;
            while (queued_.load() == 0 && std::chrono::steady_clock::now() < until) { }
        }
        {
            std::unique_lock lock(mutex_);
            sleeping_ = true;
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            sleeping_ = false;
            if (tasks_.empty())
                return;
            // Everything queued so far, in one go: fewer turns of the lock for the producers.
            ready.swap(tasks_);
            queued_.store(0);
        }
        for (auto& task : ready) {
            task();
            task = nullptr; // what it captured goes as soon as it has run
        }
        ready.clear();
    }
}

} // namespace platform::dispatch
