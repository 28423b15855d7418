/*
 * Implements bitmaps whose memory has the layout of cairo's ARGB32 image format, so the cairo
 * graphics context can wrap it without copying. bitmapWithPixelsWide checks the format and size,
 * asks cairo for the row stride and allocates zeroed memory. bitmapWithFrameImage fills such a
 * bitmap from an RGBA frame, while colorAt and the JPEG path read it back.
 */
#include "platform/graphics/BitmapImageRep.h"

#include "platform/graphics/JpegEncoder.h"

#include <bit>
#include <cairo.h>
#include <cstdlib>
#include <cstring>

namespace platform {

void BitmapImageRep::FreeDeleter::operator()(uint8_t* p) const
{
    std::free(p);
}

BitmapImageRep::BitmapImageRep(int64_t pixelsWide, int64_t pixelsHigh, int64_t bytesPerRow,
    std::unique_ptr<uint8_t, FreeDeleter> data)
    : pixelsWide_(pixelsWide)
    , pixelsHigh_(pixelsHigh)
    , bytesPerRow_(bytesPerRow)
    , data_(std::move(data))
    , size_ { static_cast<double>(pixelsWide), static_cast<double>(pixelsHigh) }
{
}

BitmapImageRep::~BitmapImageRep() = default;

std::shared_ptr<BitmapImageRep> BitmapImageRep::bitmapWithPixelsWide(int64_t pixelsWide, int64_t pixelsHigh,
    const BitmapFormat& format)
{
    bool supported = format.bitsPerSample == 8 && format.samplesPerPixel == 4 && format.hasAlpha && !format.isPlanar
        && (format.bitsPerPixel == 0 || format.bitsPerPixel == 32);
    if (!supported || pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > maximumSide || pixelsHigh > maximumSide)
        return nullptr;
    // The stride must be cairo's own for the surface wrap to work, so a caller-given bytesPerRow
    // that differs is refused; for 100 pixels wide it is 400 bytes.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(pixelsWide));
    if (stride < 0 || (format.bytesPerRow != 0 && format.bytesPerRow != stride))
        return nullptr;
    // calloc: fully transparent, and the pages of a large bitmap come zeroed for free.
    std::unique_ptr<uint8_t, FreeDeleter> data(
        static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride), static_cast<size_t>(pixelsHigh))));
    if (!data)
        return nullptr;
    return std::shared_ptr<BitmapImageRep>(new BitmapImageRep(pixelsWide, pixelsHigh, stride, std::move(data)));
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::bitmapWithFrameImage(const FrameImageRef& frame)
{
    // The frame must hold stride times height bytes, with each row at least width times 4, so
    // every read in the loop below stays inside rgba.
    bool usable = frame && frame->width > 0 && frame->height > 0 && frame->stride >= frame->width * 4
        && frame->rgba.size() >= static_cast<size_t>(frame->stride) * static_cast<size_t>(frame->height);
    std::shared_ptr<BitmapImageRep> bitmap = usable ? bitmapWithPixelsWide(frame->width, frame->height) : nullptr;
    if (!bitmap)
        return std::shared_ptr<BitmapImageRep>(new BitmapImageRep(0, 0, 0, nullptr));
    for (int y = 0; y < frame->height; ++y) {
        const uint8_t* in = frame->rgba.data() + static_cast<size_t>(y) * frame->stride;
        auto* out = reinterpret_cast<uint32_t*>(bitmap->bitmapData() + y * bitmap->bytesPerRow());
        for (int x = 0; x < frame->width; ++x, in += 4)
            out[x] = (uint32_t { in[3] } << 24) | (uint32_t { in[0] } << 16) | (uint32_t { in[1] } << 8) | in[2];
    }
    return bitmap;
}

PremultipliedRgba BitmapImageRep::colorAt(int64_t x, int64_t y) const
{
    if (!data_ || x < 0 || y < 0 || x >= pixelsWide_ || y >= pixelsHigh_)
        return {};
    uint32_t word;
    // memcpy reads the word without assuming the address is aligned for uint32_t; the shifts below
    // undo the packing, so 0x80102030 gives red 0x10, green 0x20, blue 0x30, alpha 0x80.
    std::memcpy(&word, data_.get() + y * bytesPerRow_ + x * 4, sizeof word);
    return { static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word),
        static_cast<uint8_t>(word >> 24) };
}

std::optional<Data> BitmapImageRep::representationUsingType(BitmapImageFileType type,
    const ImageProperties& properties) const
{
    // A 0 x 0 bitmap has no data, so it yields none before the encoder is reached.
    if (type != BitmapImageFileType::Jpeg || !data_)
        return std::nullopt;
    return JpegEncoder::shared().encode(*this, properties.compressionFactor.value_or(0.75));
}

} // namespace platform
