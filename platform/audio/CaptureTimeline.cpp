#include "platform/audio/CaptureTimeline.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// How far back a block's bound on the origin counts.
constexpr double BoundWindowSeconds = 10;
// Changes older than this before the latest block's start are folded away; a later block
// can start somewhat earlier when a tighter bound comes.
constexpr double ChangeSlackSeconds = 2;

} // namespace

CaptureTimeline::CaptureTimeline(int sampleRate)
    : rate_(sampleRate > 0 ? sampleRate : 1)
{
}

double CaptureTimeline::seconds(Clock::time_point at) const
{
    return std::chrono::duration<double>(at - epoch_).count();
}

void CaptureTimeline::setCapturing(bool capturing, Clock::time_point at)
{
    changes_.push_back(Change { seconds(at), capturing });
}

std::vector<std::pair<size_t, size_t>> CaptureTimeline::arrived(size_t frames, Clock::time_point arrival)
{
    const double now = seconds(arrival);
    const int64_t end = framesArrived_ + static_cast<int64_t>(frames);
    const Bound bound { now, now - static_cast<double>(end) / rate_ };
    while (!bounds_.empty() && bounds_.back().origin >= bound.origin)
        bounds_.pop_back();
    bounds_.push_back(bound);
    while (bounds_.front().arrival < now - BoundWindowSeconds)
        bounds_.pop_front();
    const double start = bounds_.front().origin + static_cast<double>(framesArrived_) / rate_;
    framesArrived_ = end;

    while (!changes_.empty() && changes_.front().at < start - ChangeSlackSeconds) {
        capturingBeforeChanges_ = changes_.front().capturing;
        changes_.pop_front();
    }
    std::vector<std::pair<size_t, size_t>> kept;
    bool capturing = capturingBeforeChanges_;
    size_t from = 0; // the first frame whose state is `capturing`
    auto frameAt = [&](double at) {
        double offset = std::ceil((at - start) * rate_);
        return static_cast<size_t>(std::clamp(offset, 0.0, static_cast<double>(frames)));
    };
    auto close = [&](size_t until) {
        if (capturing && until > from)
            kept.emplace_back(from, until - from);
    };
    for (const Change& change : changes_) {
        size_t at = frameAt(change.at);
        if (change.capturing == capturing)
            continue;
        close(at);
        capturing = change.capturing;
        from = std::max(from, at);
    }
    close(frames);
    return kept;
}

} // namespace platform
