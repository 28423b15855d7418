#include "platform/video/Asset.h"

#include "platform/Services.h"
#include "platform/video/VideoFactory_ffmpeg.h"

namespace platform {

VideoFactory& VideoFactory::shared()
{
    // The installed double stays alive while its ScopedService does, which outlasts the
    // calls made under it.
    if (auto installed = services::get<VideoFactory>())
        return *installed;
    static const auto backend = ffmpeg::makeVideoFactory();
    return *backend;
}

std::shared_ptr<Asset> Asset::assetWithURL(const Url& url)
{
    return VideoFactory::shared().makeAsset(url);
}

std::shared_ptr<AssetImageGenerator> AssetImageGenerator::generatorWithAsset(std::shared_ptr<Asset> asset)
{
    return VideoFactory::shared().makeGenerator(std::move(asset));
}

} // namespace platform
