#include "platform/testing/ToneCaptureSource.h"

#include <cmath>
#include <numbers>
#include <thread>

namespace platform::testing {

ToneCaptureSource::ToneCaptureSource(int sampleRate, int channels, TonePace pace, double frequency)
    : sampleRate_(sampleRate)
    , channels_(channels)
    , pace_(pace)
    , phaseStep_(2 * std::numbers::pi * frequency / sampleRate)
    , start_(std::chrono::steady_clock::now())
{
}

bool ToneCaptureSource::read(float* samples, size_t frames)
{
    for (size_t i = 0; i < frames; ++i) {
        auto value = static_cast<float>(0.3 * std::sin(phase_));
        phase_ = std::fmod(phase_ + phaseStep_, 2 * std::numbers::pi);
        for (int c = 0; c < channels_; ++c)
            samples[i * channels_ + c] = value;
    }
    framesSinceStart_ += static_cast<long long>(frames);
    if (pace_ == TonePace::RealTime) {
        // Like a microphone, a block is there only once its last sample has been "heard".
        std::this_thread::sleep_until(start_ + std::chrono::duration<double>(double(framesSinceStart_) / sampleRate_));
    }
    return true;
}

void ToneCaptureSource::discardPending()
{
    start_ = std::chrono::steady_clock::now();
    framesSinceStart_ = 0;
}

std::shared_ptr<AudioRecorder> ToneRecorderFactory::make(const Url& url, const Dictionary& settings, Error* error)
{
    TonePace pace = pace_;
    return AudioRecorder::makeWithSource(url, settings,
        [pace](int sampleRate, int channels, Error*) -> std::unique_ptr<CaptureSource> {
            return std::make_unique<ToneCaptureSource>(sampleRate, channels, pace);
        },
        error);
}

} // namespace platform::testing
