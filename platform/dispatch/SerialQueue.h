// A serial queue: one worker thread that runs its tasks one at a time, in the order they
// were queued. A queue made with a spin keeps its worker awake that long after the last
// task before it sleeps, so that work that follows at once does not have to wake it; only
// a sleeping worker is woken.
//
// Thread contract: `async` from any thread. Destruction runs the tasks still queued, then
// joins the worker; it must not be called from the worker itself.
#pragma once

#include "platform/dispatch/Task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace platform::dispatch {

class SerialQueue {
public:
    explicit SerialQueue(std::string label, std::chrono::microseconds spinBeforeSleep = {});
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    std::chrono::microseconds spinBeforeSleep_;
    std::mutex mutex_;
    std::atomic<size_t> queued_ { 0 };
    bool sleeping_ = false;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace platform::dispatch
