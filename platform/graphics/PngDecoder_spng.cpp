#include "platform/graphics/ScaledDecode.h"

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

    void add(const uint8_t* rgba)
    {
        uint64_t* sum = sums_.data();
        for (int x = 0; x < sourceWidth_; x += factor_, sum += 4) {
            int end = std::min(sourceWidth_, x + factor_);
            uint32_t r = 0, g = 0, b = 0, a = 0;
            for (const uint8_t* p = rgba + x * 4; p < rgba + end * 4; p += 4) {
                uint32_t alpha = p[3];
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

} // namespace

std::optional<Decoded> decodePng(std::span<const uint8_t> bytes, int wantedWidth, int wantedHeight,
    const std::shared_ptr<BitmapImageRep>& into)
{
    std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(0));
    if (!context || spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0)
        return std::nullopt;
    spng_ihdr header {};
    if (spng_get_ihdr(context.get(), &header) != 0 || header.interlace_method != SPNG_INTERLACE_NONE)
        return std::nullopt;
    int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    if (width < 1 || height < 1 || wantedWidth < 1 || wantedHeight < 1)
        return std::nullopt;
    int factor = std::max(1, std::min(width / wantedWidth, height / wantedHeight));
    while (factor > 1 && (scaled(width, factor) < wantedWidth || scaled(height, factor) < wantedHeight))
        --factor;
    bool exact = width % factor == 0 && height % factor == 0 && width / factor == wantedWidth
        && height / factor == wantedHeight;
    if (!exact)
        factor = std::max(1, factor / 2);
    auto bitmap = bitmapOfSize(scaled(width, factor), scaled(height, factor), exact ? into : nullptr);
    if (!bitmap)
        return std::nullopt;
    if (spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
        return std::nullopt;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    BlockRow blocks(width, factor);
    for (int y = 0; y < height; ++y) {
        if (spng_decode_row(context.get(), row.data(), row.size()) != (y + 1 == height ? SPNG_EOI : 0))
            return std::nullopt;
        auto* out = reinterpret_cast<uint32_t*>(bitmap->bitmapData() + (y / factor) * bitmap->bytesPerRow());
        if (factor == 1) {
            const uint8_t* p = row.data();
            for (int x = 0; x < width; ++x, p += 4) {
                uint32_t alpha = p[3];
                out[x] = (alpha << 24) | (premultiply(p[0], alpha) << 16) | (premultiply(p[1], alpha) << 8)
                    | premultiply(p[2], alpha);
            }
            continue;
        }
        blocks.add(row.data());
        if ((y + 1) % factor == 0 || y + 1 == height)
            blocks.finish(y % factor + 1, out);
    }
    return Decoded { bitmap, { static_cast<double>(width) / factor, static_cast<double>(height) / factor } };
}

} // namespace platform::scaled_decode
