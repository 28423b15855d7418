// Where a recorder's samples come from: the default sound-server source, or a synthetic
// one in tests and benchmarks. Samples are 32-bit float, interleaved.
//
// Thread contract: a source is opened on the thread that creates the recorder, then read
// from the recorder's capture thread only; it is never used from two threads at once.
#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <memory>

namespace platform {

// The domain of errors from the sound server and the encoder.
inline constexpr const char* AudioErrorDomain = "VelmarinAudioErrorDomain";

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Blocks until `frames` frames are filled; false when capture has failed for good.
    virtual bool read(float* samples, size_t frames) = 0;
    // Drops what was captured while nobody read, so that recording continues from now.
    virtual void discardPending() = 0;
};

// The default source of the sound server (PulseAudio, or PipeWire through its PulseAudio
// service). None, with an error saying why, where no server or source answers.
std::unique_ptr<CaptureSource> openDefaultCaptureSource(int sampleRate, int channels, Error* error);

} // namespace platform
