// A demuxer opened on an untrusted video with its reach contained: a local asset may read
// the one local file only, and only a regular file, opened without blocking (a FIFO or a
// device never reaches FFmpeg); a remote one http(s) only; playlists, concat scripts and other
// containers that open further inputs are refused before they read anything; every
// request runs against a deadline that the interrupt callback enforces.
//
// Thread contract: one thread at a time (the owning asset serializes its users).
#pragma once

#include "platform/ffmpeg/FfmpegOwners.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/video/Asset.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform::ffmpeg {

struct MediaLimits {
    // Bounds one request (opening, reading the duration, one frame), network waits included.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
    // Frames larger than this are refused before a decoder allocates them (8K UHD fits).
    int64_t maximumPixels = int64_t(8192) * 4096;
};

enum class MediaLocation { LocalFile, Remote };

// An error in the asset domain (or POSIX for file-system failures) with `prefix` and
// FFmpeg's own message as the description.
Error mediaError(int averror, const std::string& prefix);
Error mediaError(AssetErrorCode code, std::string description);

class MediaInput {
public:
    // `location` is a local path (LocalFile) or an http(s) URL (Remote).
    static std::unique_ptr<MediaInput> open(MediaLocation kind, const std::string& location,
        const MediaLimits& limits, Error* error);

    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    AVFormatContext* format() const { return format_.get(); }
    // The stream the frames come from; -1 where there is none.
    int videoStream() const { return videoStream_; }
    const MediaLimits& limits() const { return limits_; }

    // Starts the clock of a new request.
    void startRequest();
    bool pastDeadline() const;

private:
    explicit MediaInput(const MediaLimits& limits);
    static int interruptCallback(void* opaque);
    // Reads of the local file through the descriptor opened here.
    bool openLocalFile(const std::string& path, Error* error);
    static int readLocalFile(void* opaque, uint8_t* buffer, int size);
    static int64_t seekLocalFile(void* opaque, int64_t offset, int whence);

    MediaLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    // Declared before the format context, which reads through them, so they outlive it.
    FileDescriptor file_;
    IoContextPtr io_;
    FormatContextPtr format_;
    int videoStream_ = -1;
};

} // namespace platform::ffmpeg
