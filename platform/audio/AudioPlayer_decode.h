// The player's decoder: FFmpeg demuxes one audio stream from a file or from bytes in memory
// (custom I/O), decodes it and libswresample turns it into interleaved float samples, mono
// or stereo at the stream's own rate.
//
// Thread contract: one thread at a time; the player hands it to its playback thread.
#pragma once

#include "platform/audio/AudioOutput.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <string>

namespace platform {

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    // None with an error whose description says why: no such file, not audio, a codec
    // this FFmpeg cannot decode. The first sound is decoded here, so a source that
    // yields none is refused.
    static std::unique_ptr<AudioDecoder> openFile(const std::string& path, Error* error);
    static std::unique_ptr<AudioDecoder> openData(std::shared_ptr<const Data> data, Error* error);

    virtual AudioFormat format() const = 0;
    // Seconds; 0 where the stream does not say.
    virtual double duration() const = 0;

    enum class ReadStatus { Frames, End, Failed };
    struct ReadResult {
        ReadStatus status;
        size_t frames = 0;
    };
    // Up to `frames` frames into `samples` (frames x channels floats).
    virtual ReadResult read(float* samples, size_t frames) = 0;
    // The next read starts at `seconds` (clamped to the stream: at 0, at its duration where
    // known, at its end where not), to the sample where the stream has timestamps. False
    // where the source cannot seek.
    virtual bool seek(double seconds) = 0;
};

} // namespace platform
