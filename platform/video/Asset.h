// A media asset from a local file URL or a remote http(s) URL, and the generator of its
// frames as images.
//
// Thread contract: any thread; every call is synchronous and may block (opening a remote
// asset, decoding), so callers keep it off the main thread. Remote reads are bounded in
// time; local assets read local regular files only (a FIFO or a device is refused without
// waiting on it), remote ones http(s) only.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/FrameImage.h"
#include "platform/video/MediaTime.h"

#include <memory>
#include <optional>

namespace platform {

// Errors of assets and frame requests. Library failures keep the library's own message in
// the description; file-system failures are reported in the POSIX domain instead.
inline constexpr const char* AssetErrorDomain = "AVFoundationErrorDomain";
enum AssetErrorCode : long {
    AssetErrorUnknown = -11800, // also a request that ran out of time
    AssetErrorDecodeFailed = -11821,
    AssetErrorFileFormatNotRecognized = -11828,
    AssetErrorNoImageAtTime = -11832,
    AssetErrorDecoderNotFound = -11833,
};

class Asset {
public:
    virtual ~Asset() = default;
    // An asset for any URL; opening is deferred to the first question asked of it. None
    // only for URLs no asset can ever be made from (a scheme other than file and http(s)).
    static std::shared_ptr<Asset> assetWithURL(const Url& url);

    // Waits until the duration is known; invalid where the asset cannot be read,
    // indefinite where the container does not say.
    virtual MediaTime duration() = 0;
};

class AssetImageGenerator {
public:
    virtual ~AssetImageGenerator() = default;
    static std::shared_ptr<AssetImageGenerator> generatorWithAsset(std::shared_ptr<Asset> asset);

    virtual void setAppliesPreferredTrackTransform(bool applies) = 0;
    // Frames come back fitted within this box, keeping their aspect ratio; zero means
    // the frame's own size.
    virtual void setMaximumSize(Size size) = 0;
    virtual void setRequestedTimeToleranceBefore(MediaTime tolerance) = 0;
    virtual void setRequestedTimeToleranceAfter(MediaTime tolerance) = 0;

    // A frame at or near `time` (within the tolerances), or none with an error where the
    // platform gives one. May throw platform::Exception.
    virtual FrameImageRef copyImageAtTime(MediaTime time, Error* error) = 0;
};

// The role behind `assetWithURL` and `generatorWithAsset`, so tests can inject faults.
class VideoFactory {
public:
    virtual ~VideoFactory() = default;
    virtual std::shared_ptr<Asset> makeAsset(const Url& url) = 0;
    virtual std::shared_ptr<AssetImageGenerator> makeGenerator(std::shared_ptr<Asset> asset) = 0;
    static VideoFactory& shared();
};

} // namespace platform
