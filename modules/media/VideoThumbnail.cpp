// RNMacImageThumb.createVideoThumbnail: one frame of a video, fitted within 320 x 320,
// written as a JPEG.
#include "modules/media/RNMacImageThumb.h"

#include "host/MethodQueue.h"
#include "modules/media/ThumbnailFile.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/video/Asset.h"
#include "platform/video/MediaTime.h"

namespace {

constexpr int32_t requestTimescale = 600;
constexpr double thumbnailBound = 320;
constexpr double thumbnailQuality = 0.5;

// "http..." is taken as a URL with no fall-back; "file://..." as a URL, else the rest
// as a literal path; anything else as a path. An empty path makes no URL.
std::optional<platform::Url> urlForLocation(const std::string& location)
{
    if (location.starts_with("http"))
        return platform::Url::URLWithString(location);
    if (location.starts_with("file://")) {
        if (auto url = platform::Url::URLWithString(location))
            return url;
        std::string path = location.substr(7);
        return path.empty() ? std::nullopt : std::optional(platform::Url::fileURLWithPath(path));
    }
    if (location.empty())
        return std::nullopt;
    return platform::Url::fileURLWithPath(location);
}

} // namespace

void RNMacImageThumb::createVideoThumbnail(std::optional<std::string> url, double timeStampMs, host::Resolve resolve,
    host::Reject reject)
{
    host::assertOnMethodQueue();
    std::string location = url.value_or("");
    // Everything the call makes lives in this scope and is gone before it returns.
    try {
        auto videoURL = urlForLocation(location);
        if (!videoURL) {
            reject("NO_URL", "invalid video url");
            return;
        }
        // Nothing about the asset is checked here: trouble shows at the frame requests.
        auto asset = platform::Asset::assetWithURL(*videoURL);
        double durationSec = 0;
        if (asset) {
            platform::MediaTime duration = asset->duration();
            if (duration.isNumeric())
                durationSec = duration.seconds();
        }

        auto generator = platform::AssetImageGenerator::generatorWithAsset(asset);
        if (generator) {
            generator->setAppliesPreferredTrackTransform(true);
            generator->setMaximumSize({ thumbnailBound, thumbnailBound });
            generator->setRequestedTimeToleranceBefore(platform::MediaTime::positiveInfinity());
            generator->setRequestedTimeToleranceAfter(platform::MediaTime::positiveInfinity());
        }
        // Without a generator no request yields a frame.
        auto copyImageAtTime = [&](platform::MediaTime at, platform::Error* error) {
            return generator ? generator->copyImageAtTime(at, error) : nullptr;
        };

        double seconds = timeStampMs > 0 ? timeStampMs / 1000.0 : 1.0;
        platform::MediaTime time = platform::MediaTime::makeWithSeconds(seconds, requestTimescale);

        // A second request at time zero, into the same error place: its error, where it
        // gives one, stands over the first request's.
        std::optional<platform::Error> error;
        platform::Error requestError;
        platform::FrameImageRef frame = copyImageAtTime(time, &requestError);
        if (!frame) {
            if (requestError.isSet())
                error = requestError;
            platform::Error secondError;
            frame = copyImageAtTime(platform::MediaTime::zero(), &secondError);
            if (!frame && secondError.isSet())
                error = secondError;
        }
        if (!frame) {
            std::string message = error && error->localizedDescription ? *error->localizedDescription
                                                                       : "could not extract video frame";
            reject("NO_FRAME", message, error);
            return;
        }

        auto bitmap = platform::BitmapImageRep::bitmapWithFrameImage(frame);
        int64_t width = bitmap->pixelsWide();
        int64_t height = bitmap->pixelsHigh();
        auto jpeg = bitmap->representationUsingType(platform::BitmapImageFileType::Jpeg,
            { .compressionFactor = thumbnailQuality });
        // The frame image is given up here, on the way to success and to "ENCODE" alike.
        frame.reset();
        bitmap.reset();
        if (!jpeg) {
            reject("ENCODE", "jpeg encode failed");
            return;
        }
        std::string path = media::uniqueTemporaryPath("vthumb-%@.jpg");
        if (!platform::writeDataToFile(*jpeg, path, platform::WriteOptions::Atomic, nullptr)) {
            reject("WRITE", "could not write video thumbnail");
            return;
        }
        platform::Dictionary result;
        result.set("path", media::fileLocation(path));
        result.set("width", static_cast<long long>(width));
        result.set("height", static_cast<long long>(height));
        result.set("durationSec", durationSec);
        resolve(platform::Value(std::move(result)));
    } catch (const platform::Exception& exception) {
        reject("VTHUMB_ERR", exception.reason().value_or("video thumbnail failed"));
    }
}
