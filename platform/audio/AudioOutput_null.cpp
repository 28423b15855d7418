// The null output: takes samples at the pace its clock gives and hears them at once, with
// a tenth of a second of room, like a small sink buffer.
#include "platform/audio/AudioOutput.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace platform {
namespace {

class SteadyClock final : public PlaybackClock {
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    uint64_t wakes() const override
    {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    void waitUntil(double deadline, uint64_t wakesSeen) override
    {
        auto until = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(deadline)));
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, until, [&] { return wakes_ != wakesSeen; });
    }
    void wake() override
    {
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t wakes_ = 0;
};

class NullOutput final : public AudioOutput {
public:
    NullOutput(const AudioFormat& format, std::shared_ptr<PlaybackClock> clock)
        : rate_(format.sampleRate)
        , room_(std::max<int64_t>(1, format.sampleRate / 10))
        , clock_(std::move(clock))
    {
    }

    void restart() override
    {
        std::lock_guard lock(mutex_);
        written_ = 0;
        frozenHeard_.reset();
        anchor_.reset();
    }

    void halt() override
    {
        std::lock_guard lock(mutex_);
        frozenHeard_ = heardLocked();
    }

    bool write(const float*, size_t frames, const OutputInterrupt& interrupted) override
    {
        auto remaining = static_cast<int64_t>(frames);
        while (remaining > 0) {
            uint64_t wakes = clock_->wakes();
            if (interrupted())
                return false;
            double deadline;
            {
                std::lock_guard lock(mutex_);
                if (frozenHeard_)
                    return true; // halted: nothing more is heard
                if (!anchor_)
                    anchor_ = clock_->now();
                int64_t space = room_ - (written_ - heardLocked());
                if (space > 0) {
                    int64_t taken = std::min(space, remaining);
                    written_ += taken;
                    remaining -= taken;
                    continue;
                }
                // Room for the next piece once the clock has heard that much more.
                int64_t needed = std::min(remaining, room_);
                deadline = *anchor_ + static_cast<double>(written_ - room_ + needed) / rate_;
            }
            clock_->waitUntil(deadline, wakes);
        }
        return true;
    }

    bool drain(const OutputInterrupt& interrupted) override
    {
        while (true) {
            uint64_t wakes = clock_->wakes();
            if (interrupted())
                return false;
            double deadline;
            {
                std::lock_guard lock(mutex_);
                if (frozenHeard_ || !anchor_ || heardLocked() >= written_)
                    return true;
                deadline = *anchor_ + static_cast<double>(written_) / rate_;
            }
            clock_->waitUntil(deadline, wakes);
        }
    }

    int64_t framesHeard() const override
    {
        std::lock_guard lock(mutex_);
        return frozenHeard_ ? *frozenHeard_ : heardLocked();
    }

    void wake() override { clock_->wake(); }
    const char* kind() const override { return "null"; }

private:
    // The sink never underruns: it hears at the clock's pace from the first write, but
    // never more than it was given, so a late producer is caught up with, not skipped.
    int64_t heardLocked() const
    {
        if (!anchor_)
            return 0;
        double elapsed = std::max(0.0, clock_->now() - *anchor_);
        return std::min(written_, static_cast<int64_t>(elapsed * rate_ + 1e-6));
    }

    const int rate_;
    const int64_t room_;
    std::shared_ptr<PlaybackClock> clock_;
    mutable std::mutex mutex_;
    int64_t written_ = 0;
    std::optional<double> anchor_;
    std::optional<int64_t> frozenHeard_;
};

} // namespace

std::shared_ptr<PlaybackClock> PlaybackClock::steady()
{
    // Leaked on purpose: player threads may outlive static destruction.
    static auto* clock = new std::shared_ptr<PlaybackClock>(std::make_shared<SteadyClock>());
    return *clock;
}

std::unique_ptr<AudioOutput> makeNullAudioOutput(const AudioFormat& format, std::shared_ptr<PlaybackClock> clock)
{
    return std::make_unique<NullOutput>(format, clock ? std::move(clock) : PlaybackClock::steady());
}

} // namespace platform
