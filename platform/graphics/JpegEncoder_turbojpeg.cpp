/*
 * Encodes a bitmap to JPEG through libjpeg-turbo's TurboJPEG interface. encode checks that the
 * bitmap has pixels, compresses its rows straight from the bitmap's memory at the quality from
 * jpegQualityForCompressionFactor, and copies the library's buffer into Data. unique_ptr deleters
 * free the handle and the buffer on every return. shared() returns an encoder installed in
 * services, else a function-local static.
 */
#include "platform/graphics/JpegEncoder.h"

#include "platform/Services.h"
#include "platform/graphics/BitmapImageRep.h"

#include <bit>
#include <cmath>
#include <turbojpeg.h>

namespace platform {

namespace {

struct TurboJpegHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TurboJpegBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// The bitmap's native-endian 0xAARRGGBB words, byte by byte; the alpha byte is skipped.
constexpr int bitmapPixelFormat = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;

} // namespace

int jpegQualityForCompressionFactor(double compressionFactor)
{
    // Written as a negated comparison so that NaN, zero and negative factors all give quality 1.
    if (!(compressionFactor > 0))
        return 1;
    if (compressionFactor >= 1)
        return 100;
    // Example: 0.5 gives 50; 0.004 rounds to 0 and is raised to 1.
    return std::max(1, static_cast<int>(std::lround(compressionFactor * 100)));
}

std::optional<Data> JpegEncoder::encode(const BitmapImageRep& bitmap, double compressionFactor)
{
    if (!bitmap.bitmapData() || bitmap.pixelsWide() < 1 || bitmap.pixelsHigh() < 1)
        return std::nullopt;
    std::unique_ptr<void, TurboJpegHandleDeleter> handle(tjInitCompress());
    if (!handle)
        return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(handle.get(), bitmap.bitmapData(), static_cast<int>(bitmap.pixelsWide()),
        static_cast<int>(bitmap.bytesPerRow()), static_cast<int>(bitmap.pixelsHigh()), bitmapPixelFormat, &out, &size,
        TJSAMP_420, jpegQualityForCompressionFactor(compressionFactor), TJFLAG_FASTDCT);
    // Taken into ownership before the status check, so a buffer that tjCompress2 allocated is
    // freed on failure too.
    std::unique_ptr<unsigned char, TurboJpegBufferDeleter> owned(out);
    if (status != 0 || !out || size == 0)
        return std::nullopt;
    return Data(out, out + size);
}

JpegEncoder& JpegEncoder::shared()
{
    if (auto installed = services::get<JpegEncoder>())
        return *installed;
    static JpegEncoder real;
    return real;
}

} // namespace platform
