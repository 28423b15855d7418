// A synthetic capture source: a sine tone, fed to the real recorder in place of the sound
// server. Paced in real time it behaves like a microphone; unpaced it delivers as fast as
// the encoder takes it (for benchmarks).
//
// Thread contract: as the capture source it stands for, read on the recorder's capture thread.
#pragma once

#include "platform/audio/AudioRecorder.h"
#include "platform/audio/CaptureSource.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::testing {

enum class TonePace { RealTime, Unpaced };

class ToneCaptureSource final : public CaptureSource {
public:
    ToneCaptureSource(int sampleRate, int channels, TonePace pace, double frequency = 440.0);
    void setCapturing(bool capturing) override;
    std::optional<size_t> read(float* samples, size_t frames) override;
    size_t readAvailable(float* samples, size_t frames) override;
    void wake() override;
    bool isLive() const override { return pace_ == TonePace::RealTime; }

private:
    // Frames delivered and not yet taken: real time passing while capturing, or, unpaced,
    // whatever is asked for.
    long long keptLocked() const;
    void fill(float* samples, size_t frames);

    int sampleRate_;
    int channels_;
    TonePace pace_;
    double phaseStep_;
    double phase_ = 0;

    std::mutex mutex_;
    std::condition_variable woken_;
    bool capturing_ = false;
    bool wakeRequested_ = false;
    std::chrono::steady_clock::time_point capturingSince_;
    long long keptBefore_ = 0; // delivered in earlier capturing spans
    long long taken_ = 0;
};

// Makes real recorders (real encoder, real file) on tone sources.
class ToneRecorderFactory final : public AudioRecorderFactory {
public:
    explicit ToneRecorderFactory(TonePace pace = TonePace::RealTime)
        : pace_(pace)
    {
    }
    std::shared_ptr<AudioRecorder> make(const Url& url, const Dictionary& settings, Error* error) override;

private:
    TonePace pace_;
};

} // namespace platform::testing
