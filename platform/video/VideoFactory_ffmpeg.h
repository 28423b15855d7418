// The FFmpeg video backend: the factory `VideoFactory::shared()` falls back to, and the
// asset type its generators read from. Tests make a factory of their own with shorter
// limits.
//
// Thread contract: as Asset.h and AssetImageGenerator.h.
#pragma once

#include "platform/video/Asset.h"
#include "platform/video/MediaInput_ffmpeg.h"

#include <memory>
#include <mutex>
#include <utility>

namespace platform::ffmpeg {

std::shared_ptr<VideoFactory> makeVideoFactory(const MediaLimits& limits = {});

// An asset opened on first use and kept open for its life; its users take turns.
class FfmpegAsset final : public Asset {
public:
    FfmpegAsset(MediaLocation kind, std::string location, const MediaLimits& limits);

    MediaTime duration() override;

    // Runs `work` with the opened input, or fails with the error that opening gave (kept,
    // so an unreadable asset is not read again by every request).
    template<class Work>
    auto withInput(Error* error, Work&& work) -> decltype(work(std::declval<MediaInput&>()))
    {
        std::lock_guard lock(mutex_);
        MediaInput* input = openLocked(error);
        if (!input)
            return {};
        input->startRequest();
        return work(*input);
    }

private:
    MediaInput* openLocked(Error* error);

    std::mutex mutex_;
    MediaLocation kind_;
    std::string location_;
    MediaLimits limits_;
    bool opened_ = false;
    std::unique_ptr<MediaInput> input_;
    Error openError_;
};

} // namespace platform::ffmpeg
