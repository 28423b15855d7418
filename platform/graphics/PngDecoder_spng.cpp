#include "platform/graphics/ScaledDecode.h"

#include "platform/graphics/PngRows.h"

#include <algorithm>
#include <spng.h>
#include <vector>

namespace platform::scaled_decode {

namespace {

struct SpngDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// Sums of premultiplied samples over the source pixels of one row of blocks; each block
// is `factor` pixels wide (the last one may be narrower) and as many rows high.
class BlockRow {
public:
    BlockRow(int sourceWidth, int factor)
        : sourceWidth_(sourceWidth)
        , factor_(factor)
        , sums_(static_cast<size_t>(scaledWidth()) * 4, 0)
    {
    }

    int scaledWidth() const { return (sourceWidth_ + factor_ - 1) / factor_; }

    template<int channels>
    void add(const uint8_t* samples)
    {
        uint64_t* sum = sums_.data();
        for (int x = 0; x < sourceWidth_; x += factor_, sum += 4) {
            int end = std::min(sourceWidth_, x + factor_);
            uint32_t r = 0, g = 0, b = 0, a = 0;
            for (const uint8_t* p = samples + x * channels; p < samples + end * channels; p += channels) {
                uint32_t alpha = channels == 4 ? p[3] : 255;
                r += p[0] * alpha;
                g += p[1] * alpha;
                b += p[2] * alpha;
                a += alpha;
            }
            sum[0] += r, sum[1] += g, sum[2] += b, sum[3] += a;
        }
    }

    // Writes the averages of blocks `rows` high into `out` and starts the next row.
    void finish(int rows, uint32_t* out)
    {
        uint64_t* sum = sums_.data();
        for (int x = 0, column = 0; x < sourceWidth_; x += factor_, ++column, sum += 4) {
            uint64_t count = static_cast<uint64_t>(std::min(factor_, sourceWidth_ - x)) * rows;
            uint64_t colorDivisor = count * 255;
            auto color = [&](uint64_t s) { return static_cast<uint32_t>((s + colorDivisor / 2) / colorDivisor); };
            uint32_t alpha = static_cast<uint32_t>((sum[3] + count / 2) / count);
            out[column] = (alpha << 24) | (color(sum[0]) << 16) | (color(sum[1]) << 8) | color(sum[2]);
            sum[0] = sum[1] = sum[2] = sum[3] = 0;
        }
    }

private:
    int sourceWidth_;
    int factor_;
    std::vector<uint64_t> sums_;
};

int scaled(int size, int factor)
{
    return (size + factor - 1) / factor;
}

// Premultiplies or reduces rows as they arrive into the bitmap's rows.
class RowSink {
public:
    RowSink(BitmapImageRep& bitmap, int width, int height, int factor, int channels)
        : bitmap_(bitmap)
        , width_(width)
        , height_(height)
        , factor_(factor)
        , channels_(channels)
        , blocks_(width, factor)
    {
    }

    void operator()(const uint8_t* samples)
    {
        auto* out = reinterpret_cast<uint32_t*>(bitmap_.bitmapData() + (y_ / factor_) * bitmap_.bytesPerRow());
        if (factor_ == 1)
            channels_ == 4 ? premultiplyRow<4>(samples, out) : premultiplyRow<3>(samples, out);
        else
            channels_ == 4 ? blocks_.add<4>(samples) : blocks_.add<3>(samples);
        if (factor_ > 1 && ((y_ + 1) % factor_ == 0 || y_ + 1 == height_))
            blocks_.finish(y_ % factor_ + 1, out);
        ++y_;
    }

private:
    template<int channels>
    void premultiplyRow(const uint8_t* p, uint32_t* out) const
    {
        for (int x = 0; x < width_; ++x, p += channels) {
            uint32_t alpha = channels == 4 ? p[3] : 255;
            out[x] = (alpha << 24) | (premultiply(p[0], alpha) << 16) | (premultiply(p[1], alpha) << 8)
                | premultiply(p[2], alpha);
        }
    }

    BitmapImageRep& bitmap_;
    int width_;
    int height_;
    int factor_;
    int channels_;
    BlockRow blocks_;
    int y_ = 0;
};

// The block size: the largest that keeps the size wanted; where that does not divide the
// image into the size wanted exactly, half of it, so the drawing filters the rest.
int blockFactor(int width, int height, int wantedWidth, int wantedHeight, bool& exact)
{
    int factor = std::max(1, std::min(width / wantedWidth, height / wantedHeight));
    while (factor > 1 && (scaled(width, factor) < wantedWidth || scaled(height, factor) < wantedHeight))
        --factor;
    exact = width % factor == 0 && height % factor == 0 && width / factor == wantedWidth
        && height / factor == wantedHeight;
    return exact ? factor : std::max(1, factor / 2);
}

} // namespace

// libspng reads the source in order through this.
struct StreamPosition {
    const ByteSource* bytes;
    size_t offset;
};

int readStream(spng_ctx*, void* user, void* destination, size_t length)
{
    auto* position = static_cast<StreamPosition*>(user);
    if (position->offset > position->bytes->size() || length > position->bytes->size() - position->offset)
        return SPNG_IO_EOF;
    if (!position->bytes->read(position->offset, { static_cast<uint8_t*>(destination), length }))
        return SPNG_IO_ERROR;
    position->offset += length;
    return 0;
}

std::optional<HeaderSize> pngHeaderSize(const ByteSource& bytes)
{
    std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(0));
    StreamPosition position { &bytes, 0 };
    spng_ihdr header {};
    if (!context || spng_set_png_stream(context.get(), readStream, &position) != 0
        || spng_get_ihdr(context.get(), &header) != 0 || header.width > INT32_MAX || header.height > INT32_MAX)
        return std::nullopt;
    return HeaderSize { static_cast<int>(header.width), static_cast<int>(header.height) };
}

std::optional<Decoded> decodePng(const ByteSource& bytes, int wantedWidth, int wantedHeight,
    const std::shared_ptr<BitmapImageRep>& into)
{
    if (wantedWidth < 1 || wantedHeight < 1)
        return std::nullopt;
    auto fast = png_rows::simpleHeader(bytes);
    StreamPosition position { &bytes, 0 };
    std::unique_ptr<spng_ctx, SpngDeleter> context;
    int width = 0, height = 0, channels = 4;
    if (fast) {
        width = fast->width, height = fast->height, channels = fast->channels;
    } else {
        context.reset(spng_ctx_new(0));
        spng_ihdr header {};
        if (!context || spng_set_png_stream(context.get(), readStream, &position) != 0
            || spng_get_ihdr(context.get(), &header) != 0 || header.interlace_method != SPNG_INTERLACE_NONE)
            return std::nullopt;
        width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    }
    if (width < 1 || height < 1)
        return std::nullopt;
    bool exact = false;
    int factor = blockFactor(width, height, wantedWidth, wantedHeight, exact);
    auto bitmap = bitmapOfSize(scaled(width, factor), scaled(height, factor), exact ? into : nullptr);
    if (!bitmap)
        return std::nullopt;
    RowSink sink(*bitmap, width, height, factor, channels);
    if (fast) {
        if (!png_rows::forEachRow(bytes, *fast, [&](const uint8_t* row) { sink(row); }))
            return std::nullopt;
    } else {
        if (spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
            return std::nullopt;
        std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
        for (int y = 0; y < height; ++y) {
            if (spng_decode_row(context.get(), row.data(), row.size()) != (y + 1 == height ? SPNG_EOI : 0))
                return std::nullopt;
            sink(row.data());
        }
    }
    return Decoded { bitmap, { static_cast<double>(width) / factor, static_cast<double>(height) / factor } };
}

} // namespace platform::scaled_decode
