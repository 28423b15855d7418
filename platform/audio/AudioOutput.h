// Where a player's decoded sound goes: the default PulseAudio sink, or a null output that
// swallows samples at real-time pace, so that position, progress and the end of playback
// behave the same where no sound server answers.
//
// Thread contract: one player thread owns an output and calls `restart`, `halt`, `write`
// and `drain`. `framesHeard` and `wake` may be called from any thread.
#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Interleaved 32-bit float samples.
struct AudioFormat {
    int sampleRate = 44100;
    int channels = 2;
};

// Asked while a blocking call waits; true makes it return at once.
using OutputInterrupt = std::function<bool()>;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Drops what is queued and begins a fresh stream whose heard count starts at 0.
    virtual void restart() = 0;
    // Drops what is queued and falls silent until the next `restart`.
    virtual void halt() = 0;
    // Blocks until the sink has taken every frame. False when interrupted or when the
    // output failed (a sound server that went away).
    virtual bool write(const float* samples, size_t frames, const OutputInterrupt& interrupted) = 0;
    // Blocks until everything written has been heard. False when interrupted or failed.
    virtual bool drain(const OutputInterrupt& interrupted) = 0;
    // Frames of the current stream heard so far: written minus what still waits in the
    // sink, its latency included.
    virtual int64_t framesHeard() const = 0;
    // Makes a blocked `write` or `drain` ask its interrupt again.
    virtual void wake() = 0;
    // For reports and tests: "pulse" or "null".
    virtual const char* kind() const = 0;
};

// The time a null output keeps pace with. Seconds on a monotonic scale.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    virtual double now() const = 0;
    // Counts the calls of `wake`. Read it before deciding to wait, so a wake that comes
    // in between is not lost.
    virtual uint64_t wakes() const = 0;
    // Waits until `now() >= deadline` or until `wakes()` differs from `wakesSeen`; may
    // return early.
    virtual void waitUntil(double deadline, uint64_t wakesSeen) = 0;
    virtual void wake() = 0;
    // The steady wall clock.
    static std::shared_ptr<PlaybackClock> steady();
};

// None with an error where no sound server answers; never starts a server.
std::unique_ptr<AudioOutput> makePulseAudioOutput(const AudioFormat& format, Error* error);
std::unique_ptr<AudioOutput> makeNullAudioOutput(const AudioFormat& format, std::shared_ptr<PlaybackClock> clock);

// The role that gives players their output, so tests can force a null output on a clock
// they advance, or the sound server only.
class AudioOutputFactory {
public:
    virtual ~AudioOutputFactory() = default;
    virtual std::unique_ptr<AudioOutput> makeOutput(const AudioFormat& format) = 0;
};

// The installed factory's output, else the default sink, else a null output on the
// steady clock.
std::unique_ptr<AudioOutput> makeAudioOutput(const AudioFormat& format);

} // namespace platform
