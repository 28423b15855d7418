// When a live source's frames were captured, and so which of them belong to a recording
// that starts, pauses and resumes. A source delivers late: a microphone by a few
// milliseconds, others a second's block at the end of that second. Deciding by arrival
// would keep the sound of the second before a resume and lose that of the second before a
// pause; deciding by capture time keeps what was captured while recording.
//
// The capture time of a frame is the source's own clock: frames come at the sample rate,
// so frame n was captured at `origin + n / rate`. A frame never arrives before it was
// captured, so every block bounds the origin from above (its arrival minus the time its
// last frame stands for); the tightest bound of the last few seconds is taken, which
// follows a source clock that drifts from the steady clock.
//
// Thread contract: not thread-safe; the source calls it under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace platform {

class CaptureTimeline {
public:
    using Clock = std::chrono::steady_clock;

    explicit CaptureTimeline(int sampleRate);

    // Frames captured from `at` on are kept (or dropped) until the next change.
    void setCapturing(bool capturing, Clock::time_point at);

    // A block of `frames` that arrived at `arrival`, right after the ones before it (a hole
    // in the stream counts as frames too). The ranges of it to keep, as (first, count).
    std::vector<std::pair<size_t, size_t>> arrived(size_t frames, Clock::time_point arrival);

private:
    struct Change {
        double at;
        bool capturing;
    };
    struct Bound {
        double arrival;
        double origin;
    };

    double seconds(Clock::time_point at) const;

    const double rate_;
    const Clock::time_point epoch_ = Clock::now();
    std::deque<Change> changes_;
    bool capturingBeforeChanges_ = false;
    // The bounds of the window, earliest arrival first, increasing origins: the front one
    // is the tightest.
    std::deque<Bound> bounds_;
    int64_t framesArrived_ = 0;
};

} // namespace platform
