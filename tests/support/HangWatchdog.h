// Turns a hang into a failure. A call stuck in a system call (an open of a FIFO with no
// writer, a read that never ends) cannot be failed from another thread, so when the
// guarded scope has not ended by the deadline the watchdog says what hung and ends the
// test process with a failure status, rather than leaving the run hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace velmarin::testing {

class HangWatchdog {
public:
    HangWatchdog(std::string what, std::chrono::seconds limit)
        : thread_([this, what = std::move(what), limit] {
            std::unique_lock lock(mutex_);
            if (ended_.wait_for(lock, limit, [this] { return done_; }))
                return;
            std::fprintf(stderr, "FAILED: %s did not finish within %lld s\n", what.c_str(),
                static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        })
    {
    }

    ~HangWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }

    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace velmarin::testing
