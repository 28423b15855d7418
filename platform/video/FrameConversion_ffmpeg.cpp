/*
 * Converts a decoded AVFrame into an upright RGBA FrameImage. makeFrameImage works out the display
 * size from the frame size, the sample aspect ratio and whether the orientation swaps axes, and
 * fits it with fitWithin. It then has libswscale scale and convert the frame to RGBA in the
 * frame's own axes, and copies each pixel to its turned or mirrored place with alpha made opaque.
 * Orientation::fromDisplayMatrix gives the orientation that makeFrameImage takes as an argument.
 */
#include "platform/video/FrameConversion_ffmpeg.h"

#include "platform/video/MediaInput_ffmpeg.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::ffmpeg {

Orientation Orientation::fromDisplayMatrix(const int32_t* matrix)
{
    if (!matrix)
        return {};
    // A point (x, y) is shown at (a x + c y, b x + d y).
    int64_t a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    // Where the diagonal outweighs the off-diagonal entries the picture is not turned a quarter,
    // and a negative a or d mirrors that axis. A quarter turn has a and d at zero, so the axes
    // swap and the signs of c and b pick the mirrors.
    if (std::llabs(a) + std::llabs(d) >= std::llabs(b) + std::llabs(c))
        return { false, a < 0, d < 0 };
    return { true, c < 0, b < 0 };
}

PixelSize fitWithin(double displayWidth, double displayHeight, Size maximum)
{
    double scale = 1.0;
    bool boundsWidth = maximum.width > 0 && std::isfinite(maximum.width);
    bool boundsHeight = maximum.height > 0 && std::isfinite(maximum.height);
    // Scale starts at 1 and only shrinks. A 1920 x 1080 display within 640 x 640 gives min(1, 1/3,
    // 0.593) = 1/3, so 640 x 360.
    if (boundsWidth)
        scale = std::min(scale, maximum.width / displayWidth);
    if (boundsHeight)
        scale = std::min(scale, maximum.height / displayHeight);
    auto side = [&](double length, bool bounded, double bound) {
        long rounded = std::max(1L, std::lround(length * scale));
        // Rounding can land one pixel above a fractional bound, so each side is also capped at the
        // bound's floor, and never below 1.
        if (bounded)
            rounded = std::min(rounded, std::max(1L, static_cast<long>(std::floor(bound))));
        return static_cast<int>(rounded);
    };
    return { side(displayWidth, boundsWidth, maximum.width), side(displayHeight, boundsHeight, maximum.height) };
}

namespace {

bool hasFullRange(const AVFrame& frame)
{
    switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        // Other formats say their range in color_range, where the JPEG range is full range.
        return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

} // namespace

FrameImageRef makeFrameImage(const AVFrame& frame, AVRational sampleAspectRatio, Orientation orientation,
    Size maximumSize, Error* error)
{
    auto fail = [&](std::string description) -> FrameImageRef {
        if (error)
            *error = mediaError(AssetErrorDecodeFailed, std::move(description));
        return nullptr;
    };
    auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (frame.width <= 0 || frame.height <= 0 || !descriptor || !sws_isSupportedInput(format))
        return fail("The video frame is in a pixel format that cannot be converted");

    double displayWidth = frame.width;
    // The sample aspect ratio stretches the width only: 720 pixels wide at 32:27 gives a display
    // width of about 853.3.
    if (sampleAspectRatio.num > 0 && sampleAspectRatio.den > 0)
        displayWidth = frame.width * av_q2d(sampleAspectRatio);
    double displayHeight = frame.height;
    if (orientation.swapsAxes)
        std::swap(displayWidth, displayHeight);
    PixelSize out = fitWithin(displayWidth, displayHeight, maximumSize);
    // The scaler works in the frame's unturned axes, so a swapped output size is swapped back for
    // it.
    PixelSize scaled = orientation.swapsAxes ? PixelSize { out.height, out.width } : out;

    ScaleContextPtr scaler(sws_getContext(frame.width, frame.height, format, scaled.width, scaled.height,
        AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler)
        return fail("The video frame could not be scaled");
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
        // HD video is BT.709; libswscale assumes BT.601 unless told.
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(frame.colorspace), hasFullRange(frame) ? 1 : 0,
            sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }

    // libswscale writes whole aligned vectors, so its target gets an aligned, padded stride.
    int scratchStride = FFALIGN(scaled.width * 4, 64);
    // At 100 pixels wide the 400-byte rows round up to 448. The extra 64 bytes run past the last
    // row.
    AvBufferPtr<uint8_t> scratch(static_cast<uint8_t*>(av_malloc(size_t(scratchStride) * scaled.height + 64)));
    if (!scratch)
        return fail("The video frame could not be converted: out of memory");
    uint8_t* targets[4] = { scratch.get(), nullptr, nullptr, nullptr };
    int strides[4] = { scratchStride, 0, 0, 0 };
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, targets, strides) <= 0)
        return fail("The video frame could not be scaled");

    auto image = std::make_shared<FrameImage>();
    image->width = out.width;
    image->height = out.height;
    image->stride = out.width * 4;
    image->rgba.resize(size_t(image->stride) * out.height);
    // Video frames are opaque; a source with alpha is flattened so the pixels stay valid
    // premultiplied RGBA.
    for (int y = 0; y < scaled.height; ++y) {
        const uint8_t* source = scratch.get() + size_t(y) * scratchStride;
        for (int x = 0; x < scaled.width; ++x, source += 4) {
            // With swapped axes a source row becomes an output column. A mirror then counts from
            // the far edge: with out.width 360, dx 0 lands at 359.
            int dx = orientation.swapsAxes ? y : x;
            int dy = orientation.swapsAxes ? x : y;
            if (orientation.mirrorsX)
                dx = out.width - 1 - dx;
            if (orientation.mirrorsY)
                dy = out.height - 1 - dy;
            uint8_t* target = image->rgba.data() + size_t(dy) * image->stride + size_t(dx) * 4;
            std::memcpy(target, source, 3);
            target[3] = 255;
        }
    }
    return image;
}

} // namespace platform::ffmpeg
