/*
 * The factory turns a URL into an FfmpegAsset: a file URL becomes a local-file asset named by its
 * path, an http or https URL a remote one named by its absolute string, and any other scheme gives
 * null. Each generator is made over the asset it is given. The asset opens its MediaInput on first
 * use and keeps the input or the error, and duration reads the container's length in AV_TIME_BASE
 * units from that input.
 */
#include "platform/video/VideoFactory_ffmpeg.h"

#include "platform/video/AssetImageGenerator_ffmpeg.h"

namespace platform::ffmpeg {
namespace {

class FfmpegVideoFactory final : public VideoFactory {
public:
    explicit FfmpegVideoFactory(const MediaLimits& limits)
        : limits_(limits)
    {
    }

    std::shared_ptr<Asset> makeAsset(const Url& url) override
    {
        // A file URL without a path becomes an empty location, which openLocked turns into a
        // format-not-recognized error.
        if (url.isFileURL())
            return std::make_shared<FfmpegAsset>(MediaLocation::LocalFile, url.path().value_or(""), limits_);
        if (url.scheme() == "http" || url.scheme() == "https")
            return std::make_shared<FfmpegAsset>(MediaLocation::Remote, url.absoluteString(), limits_);
        return nullptr;
    }

    std::shared_ptr<AssetImageGenerator> makeGenerator(std::shared_ptr<Asset> asset) override
    {
        return std::make_shared<FfmpegImageGenerator>(std::move(asset));
    }

private:
    MediaLimits limits_;
};

} // namespace

std::shared_ptr<VideoFactory> makeVideoFactory(const MediaLimits& limits)
{
    return std::make_shared<FfmpegVideoFactory>(limits);
}

FfmpegAsset::FfmpegAsset(MediaLocation kind, std::string location, const MediaLimits& limits)
    : kind_(kind)
    , location_(std::move(location))
    , limits_(limits)
{
}

MediaInput* FfmpegAsset::openLocked(Error* error)
{
    if (!opened_) {
        // The flag is set before the attempt, so a failed open is never retried: each later call
        // hands back the stored openError_.
        opened_ = true;
        if (location_.empty())
            openError_ = mediaError(AssetErrorFileFormatNotRecognized, "The video could not be opened: the URL has no path");
        else
            input_ = MediaInput::open(kind_, location_, limits_, &openError_);
    }
    if (!input_ && error)
        *error = openError_;
    return input_.get();
}

MediaTime FfmpegAsset::duration()
{
    return withInput(nullptr, [](MediaInput& input) {
        int64_t microseconds = input.format()->duration;
        // FFmpeg marks an unknown length with AV_NOPTS_VALUE; that, like a negative length, gives
        // an indefinite time.
        if (microseconds == AV_NOPTS_VALUE || microseconds < 0)
            return MediaTime::indefinite();
        return MediaTime { microseconds, AV_TIME_BASE, MediaTime::Valid };
    });
}

} // namespace platform::ffmpeg
