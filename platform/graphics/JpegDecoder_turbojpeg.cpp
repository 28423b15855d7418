#include "platform/graphics/ScaledDecode.h"

#include <bit>
#include <turbojpeg.h>

namespace platform::scaled_decode {

namespace {

struct TurboJpegHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Opaque premultiplied 0xAARRGGBB words: TurboJPEG fills the alpha byte with 0xFF.
constexpr int bitmapPixelFormat = std::endian::native == std::endian::little ? TJPF_BGRA : TJPF_ARGB;

int scaled(int size, int denominator)
{
    return (size + denominator - 1) / denominator;
}

} // namespace

std::shared_ptr<BitmapImageRep> bitmapOfSize(int width, int height, const std::shared_ptr<BitmapImageRep>& into)
{
    if (into && into->pixelsWide() == width && into->pixelsHigh() == height)
        return into;
    return BitmapImageRep::bitmapWithPixelsWide(width, height);
}

std::optional<Decoded> decodeJpeg(std::span<const uint8_t> bytes, int wantedWidth, int wantedHeight,
    const std::shared_ptr<BitmapImageRep>& into)
{
    std::unique_ptr<void, TurboJpegHandleDeleter> handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    // libjpeg converts CMYK and YCCK to no RGB form; GdkPixbuf's loader does that itself.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK || width < 1 || height < 1)
        return std::nullopt;
    int denominator = 1;
    while (denominator < 8 && scaled(width, denominator * 2) >= wantedWidth && scaled(height, denominator * 2) >= wantedHeight)
        denominator *= 2;
    int decodedWidth = scaled(width, denominator), decodedHeight = scaled(height, denominator);
    auto bitmap = bitmapOfSize(decodedWidth, decodedHeight, into);
    if (!bitmap)
        return std::nullopt;
    // Fast upsampling, as GdkPixbuf's JPEG loader decodes, so that the pixels stay the same.
    int status = tjDecompress2(handle.get(), bytes.data(), bytes.size(), bitmap->bitmapData(), decodedWidth,
        static_cast<int>(bitmap->bytesPerRow()), decodedHeight, bitmapPixelFormat, TJFLAG_FASTUPSAMPLE);
    // A warning (damaged but decodable data) still gives the picture, as libjpeg does.
    if (status != 0 && tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return std::nullopt;
    // The whole decoded picture stands for the image, as GdkPixbuf scales it.
    return Decoded { bitmap, { static_cast<double>(decodedWidth), static_cast<double>(decodedHeight) } };
}

} // namespace platform::scaled_decode
