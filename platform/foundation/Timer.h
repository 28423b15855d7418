// A timer on the current thread's run loop (the main run loop for the main thread).
// A scheduled timer is kept by its run loop, and keeps its block (and what the block
// captured), until it is invalidated; a non-repeating timer invalidates itself after
// firing.
//
// Thread contract: schedule, fire and invalidate on the thread whose run loop it is on.
#pragma once

#include <functional>
#include <memory>

typedef struct _GSource GSource;

namespace platform {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> scheduledTimer(double intervalSeconds, bool repeats, Block block);
    ~Timer();

    void invalidate();
    bool isValid() const { return source_ != nullptr; }
    double timeInterval() const { return interval_; }

private:
    Timer(double interval, bool repeats, Block block);
    static int fire(void* data);

    double interval_;
    bool repeats_;
    Block block_;
    GSource* source_ = nullptr;
    std::shared_ptr<Timer> keptByRunLoop_;
};

} // namespace platform
