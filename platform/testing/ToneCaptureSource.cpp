/*
 * Generates a sine tone as captured audio, paced either by steady-clock time or not at all.
 * setCapturing opens and closes capture spans, and keptLocked counts the frames that time has
 * delivered minus those already taken. read blocks on the condition variable until enough frames
 * are kept, while readAvailable takes only what is there. fill writes one value to every channel
 * and advances both the phase and taken_. wake makes the pending or next read return 0 frames, and
 * all state shared across threads is guarded by mutex_.
 */
#include "platform/testing/ToneCaptureSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <utility>

namespace platform::testing {

ToneCaptureSource::ToneCaptureSource(int sampleRate, int channels, TonePace pace, double frequency)
    : sampleRate_(sampleRate)
    , channels_(channels)
    , pace_(pace)
    , phaseStep_(2 * std::numbers::pi * frequency / sampleRate)
{
}

void ToneCaptureSource::setCapturing(bool capturing)
{
    std::lock_guard lock(mutex_);
    if (capturing == capturing_)
        return;
    if (capturing) {
        capturingSince_ = std::chrono::steady_clock::now();
    } else if (pace_ == TonePace::RealTime) {
        // Freezes the span: keptBefore_ becomes everything delivered so far (kept plus taken), so
        // the next span counts on from there.
        keptBefore_ = keptLocked() + taken_;
    }
    capturing_ = capturing;
}

long long ToneCaptureSource::keptLocked() const
{
    if (pace_ == TonePace::Unpaced)
        return 0;
    long long delivered = keptBefore_;
    if (capturing_) {
        std::chrono::duration<double> since = std::chrono::steady_clock::now() - capturingSince_;
        // Frames delivered during the current span, e.g. 0.5 s at 44100 Hz adds 22050.
        delivered += static_cast<long long>(since.count() * sampleRate_);
    }
    return delivered - taken_;
}

void ToneCaptureSource::fill(float* samples, size_t frames)
{
    for (size_t i = 0; i < frames; ++i) {
        auto value = static_cast<float>(0.3 * std::sin(phase_));
        // Wrapping keeps the phase within [0, 2π), so it does not grow without bound over long
        // runs.
        phase_ = std::fmod(phase_ + phaseStep_, 2 * std::numbers::pi);
        for (int c = 0; c < channels_; ++c)
            samples[i * channels_ + c] = value;
    }
    // Paced, this is what keptLocked subtracts, so the frames taken here stop counting as kept.
    taken_ += static_cast<long long>(frames);
}

std::optional<size_t> ToneCaptureSource::read(float* samples, size_t frames)
{
    std::unique_lock lock(mutex_);
    const auto wanted = static_cast<long long>(frames);
    for (;;) {
        // Checked before data availability, so a wake ends one read with 0 frames even when frames
        // are waiting; a wake with no read pending ends the next one.
        if (std::exchange(wakeRequested_, false))
            return 0;
        // Unpaced, any read while capturing succeeds at once; paced, all `wanted` frames must
        // already be kept.
        if (pace_ == TonePace::Unpaced ? capturing_ : keptLocked() >= wanted)
            break;
        if (!capturing_) {
            woken_.wait(lock);
            continue;
        }
        // Like a microphone, a block is there only once its last sample has been "heard".
        auto missing = std::chrono::duration<double>(double(wanted - keptLocked()) / sampleRate_);
        woken_.wait_for(lock, missing);
    }
    fill(samples, frames);
    return frames;
}

size_t ToneCaptureSource::readAvailable(float* samples, size_t frames)
{
    std::lock_guard lock(mutex_);
    // Unpaced, keptLocked is 0, so this takes nothing; paced, it takes the kept count capped to
    // [0, frames].
    auto count = static_cast<size_t>(std::clamp<long long>(keptLocked(), 0, static_cast<long long>(frames)));
    fill(samples, count);
    return count;
}

void ToneCaptureSource::wake()
{
    {
        std::lock_guard lock(mutex_);
        wakeRequested_ = true;
    }
    // Notified after the lock is released, so woken readers can take the mutex at once.
    woken_.notify_all();
}

std::shared_ptr<AudioRecorder> ToneRecorderFactory::make(const Url& url, const Dictionary& settings, Error* error)
{
    TonePace pace = pace_;
    // The lambda copies the factory's pace, so every source that this recorder makes uses the pace
    // from the time of the make call.
    return AudioRecorder::makeWithSource(url, settings,
        [pace](int sampleRate, int channels, Error*) -> std::unique_ptr<CaptureSource> {
            return std::make_unique<ToneCaptureSource>(sampleRate, channels, pace);
        },
        error);
}

} // namespace platform::testing
