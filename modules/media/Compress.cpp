// RNMacImageThumb.compress: load, scale down into a fresh bitmap, encode as JPEG, write.
#include "modules/media/RNMacImageThumb.h"

#include "host/MethodQueue.h"
#include "modules/media/ThumbnailFile.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

#include <algorithm>

namespace {

// A "file://" location is parsed as a URL; one that does not parse (or has no path) is
// the text after "file://" as written. Anything else, "http..." included, is a path.
std::string pathForLocation(const std::string& location)
{
    if (!location.starts_with("file://"))
        return location;
    if (auto url = platform::Url::URLWithString(location))
        if (auto path = url->path())
            return *path;
    return location.substr(7);
}

struct PixelSize {
    int64_t width = 0;
    int64_t height = 0;
};

// The largest width and the largest height over the representations, each on its own;
// the point size, rounded, where either is missing.
PixelSize pixelSizeOf(const platform::Image& image)
{
    PixelSize size;
    auto reps = image.representations();
    for (const auto& rep : reps) {
        size.width = std::max(size.width, rep->pixelsWide());
        size.height = std::max(size.height, rep->pixelsHigh());
    }
    if (reps.empty() || size.width == 0 || size.height == 0) {
        platform::Size points = image.size();
        size = { media::roundHalfAwayFromZero(points.width), media::roundHalfAwayFromZero(points.height) };
    }
    return size;
}

// A bound counts only above 0 (NaN does not); the image is never enlarged.
double scaleFactor(PixelSize size, double maxWidth, double maxHeight)
{
    bool widthBound = maxWidth > 0;
    bool heightBound = maxHeight > 0;
    double byWidth = maxWidth / static_cast<double>(size.width);
    double byHeight = maxHeight / static_cast<double>(size.height);
    double scale = widthBound && heightBound ? std::min(byWidth, byHeight)
        : widthBound                         ? byWidth
        : heightBound                        ? byHeight
                                             : 1.0;
    return std::min(scale, 1.0);
}

double jpegQuality(double quality)
{
    double q = quality > 0 ? quality : 0.1;
    return std::min(q, 1.0);
}

// Puts the thread's graphics state back however the drawing ends.
struct GraphicsStateScope {
    GraphicsStateScope() { platform::GraphicsContext::saveGraphicsState(); }
    ~GraphicsStateScope() { platform::GraphicsContext::restoreGraphicsState(); }
    GraphicsStateScope(const GraphicsStateScope&) = delete;
    GraphicsStateScope& operator=(const GraphicsStateScope&) = delete;
};

} // namespace

void RNMacImageThumb::compress(std::optional<std::string> uri, double maxWidth, double maxHeight, double quality,
    host::Resolve resolve, host::Reject reject)
{
    host::assertOnMethodQueue();
    std::string location = uri.value_or("");
    // Everything the call makes lives in this scope and is gone before it returns.
    try {
        auto image = platform::Image::imageWithContentsOfFile(pathForLocation(location));
        if (!image) {
            reject("NO_IMAGE", "could not load image");
            return;
        }
        PixelSize pixels = pixelSizeOf(*image);
        if (pixels.width < 1 || pixels.height < 1) {
            reject("NO_SIZE", "image has no size");
            return;
        }
        double scale = scaleFactor(pixels, maxWidth, maxHeight);
        int64_t targetWidth = std::max<int64_t>(1, media::roundHalfAwayFromZero(scale * pixels.width));
        int64_t targetHeight = std::max<int64_t>(1, media::roundHalfAwayFromZero(scale * pixels.height));

        // None where the size is beyond what a bitmap can hold; encoding then gives no data.
        auto bitmap = platform::BitmapImageRep::bitmapWithPixelsWide(targetWidth, targetHeight,
            { .bitsPerSample = 8, .samplesPerPixel = 4, .hasAlpha = true, .isPlanar = false,
                .colorSpace = platform::ColorSpaceName::CalibratedRGB, .bytesPerRow = 0, .bitsPerPixel = 0 });
        platform::Rect target { { 0, 0 }, { static_cast<double>(targetWidth), static_cast<double>(targetHeight) } };
        if (bitmap)
            bitmap->setSize(target.size);
        {
            GraphicsStateScope state;
            auto context = platform::GraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
            platform::GraphicsContext::setCurrentContext(context);
            image->drawInRect(target, {}, platform::CompositingOperation::Copy, 1.0);
            if (context)
                context->flushGraphics();
        }

        std::optional<platform::Data> jpeg = bitmap
            ? bitmap->representationUsingType(platform::BitmapImageFileType::Jpeg, { .compressionFactor = jpegQuality(quality) })
            : std::nullopt;
        if (!jpeg) {
            reject("ENCODE", "jpeg encode failed");
            return;
        }
        std::string path = media::uniqueTemporaryPath("thumb-%@.jpg");
        if (!platform::writeDataToFile(*jpeg, path, platform::WriteOptions::Atomic, nullptr)) {
            reject("WRITE", "could not write thumbnail");
            return;
        }
        resolve(media::fileLocation(path));
    } catch (const platform::Exception& exception) {
        reject("THUMB_ERR", exception.reason().value_or("thumbnail failed"));
    }
}
