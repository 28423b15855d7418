// One recording file: AAC in MPEG-4 audio (.m4a). While recording, the file is fragmented:
// the header goes out when the file is made and a fragment every quarter of a second, so
// a file cut short by the end of the process still opens and plays up to its last whole
// fragment, and loses at most half a second, the first included.
// `finish` writes the last fragment, then rewrites the file in the plain layout (index at
// the front, duration in the header) that every player reads.
//
// Thread contract: one thread at a time (the recorder hands it from its creator to its
// capture thread and back).
#pragma once

#include "platform/audio/AudioRecorderSettings.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <string>

namespace platform {

class AudioRecorderFile {
public:
    // Seconds of sound per fragment. Shorter costs a little more index in the file.
    static constexpr double DefaultFragmentSeconds = 0.25;

    // None, with an error saying why, where the file cannot be made or the encoder
    // refuses the format.
    static std::unique_ptr<AudioRecorderFile> create(const std::string& path, const AudioRecorderFormat& format, Error* error,
        double fragmentSeconds = DefaultFragmentSeconds);
    virtual ~AudioRecorderFile() = default;

    // The number of frames `encode` takes at a time.
    virtual int frameSize() const = 0;
    // Encodes one block of `frames` interleaved float frames: `frameSize()` of them, or
    // fewer for the last block. False on a write or encoder failure, after which the file
    // takes nothing more.
    virtual bool encode(const float* samples, int frames) = 0;
    // Drains the encoder and completes the file; later calls do nothing. A file that took
    // no sound gets one silent sample, so it still holds an AAC stream that opens and
    // plays (a track with no samples would be left out of the plain layout).
    virtual bool finish() = 0;
    // Closes and removes the file, for a recording that never began.
    virtual void discard() = 0;
};

// Rewrites a completed fragmented recording as a plain MPEG-4 audio file in its place;
// false (the fragmented file left untouched) where that fails.
bool rewriteRecordingAsProgressive(const std::string& path);

} // namespace platform
