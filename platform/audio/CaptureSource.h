// Where a recorder's samples come from: a sound-server source, or a synthetic one in
// tests and benchmarks. Samples are 32-bit float, interleaved.
//
// A source delivers at its own pace and block size (a microphone every few milliseconds,
// some servers' sources a second at a time, a silent one never). It keeps what arrives
// only while capturing, so nothing delivered before the recording starts or while it is
// paused reaches the file. Reads never wait beyond a `wake`, so a stop never waits for
// the source.
//
// Thread contract: opened on the thread that creates the recorder. `setCapturing` and
// `wake` may be called from any thread; the reads come from the recorder's capture thread
// only.
#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The domain of errors from the sound server and the encoder.
inline constexpr const char* AudioErrorDomain = "VelmarinAudioErrorDomain";

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Keeps what the source delivers from now on, or drops it from now on. What was kept
    // before stays to be read.
    virtual void setCapturing(bool capturing) = 0;
    // Waits until `frames` frames are kept, then takes them; 0 when woken first (nothing
    // is taken). None once capture has failed for good.
    virtual std::optional<size_t> read(float* samples, size_t frames) = 0;
    // Takes up to `frames` of what is kept now, without waiting.
    virtual size_t readAvailable(float* samples, size_t frames) = 0;
    // Makes a waiting `read` return.
    virtual void wake() = 0;
    // A live source's sound belongs to the time it is captured in, so a recording holds no
    // more of it than the time it ran; false for one that delivers as fast as it is read.
    virtual bool isLive() const { return true; }
};

// A source of the sound server: `sourceName` names one, none means the default source.
// None, with an error saying why, where no server or source answers.
std::unique_ptr<CaptureSource> openSoundServerCaptureSource(int sampleRate, int channels,
    const std::optional<std::string>& sourceName, Error* error);

// The default source of the sound server (PulseAudio, or PipeWire through its PulseAudio
// service).
std::unique_ptr<CaptureSource> openDefaultCaptureSource(int sampleRate, int channels, Error* error);

} // namespace platform
