/*
 * Decodes a PNG into a premultiplied 0xAARRGGBB bitmap, reduced by a whole block factor toward the
 * wanted size. decodePng reads the header through libspng, picks the factor, and feeds each row to
 * a RowSink. At factor 1 the sink premultiplies the row; otherwise it sums the row into a BlockRow
 * and writes averaged pixels at each block's last row. Rows come from png_rows' reader for plain
 * 8-bit RGB or RGBA, else from decodeWithSpng. Damaged data throws an Exception, while a file that
 * cannot be read at all gives none.
 */
#include "platform/graphics/ScaledDecode.h"

#include "platform/foundation/Exception.h"
#include "platform/graphics/PngRows.h"

#include <algorithm>
#include <functional>
#include <new>
#include <spng.h>
#include <system_error>
#include <thread>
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
    // Four 64-bit sums (R, G, B, A) per output column; width 10 at factor 4 gives 3 columns and 12
    // sums.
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
                // Colour is weighted by alpha so that the block average comes out premultiplied;
                // RGB rows count as opaque.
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
            // Pixels in this block: the last column and the last block row may be short, e.g.
            // width 10, factor 4, rows 2 gives 8 for column 0 and 4 for column 2.
            uint64_t count = static_cast<uint64_t>(std::min(factor_, sourceWidth_ - x)) * rows;
            // The colour sums carry an extra factor of 255 from alpha, so dividing by count × 255,
            // with half added for rounding, gives the premultiplied average.
            uint64_t colorDivisor = count * 255;
            auto color = [&](uint64_t s) { return static_cast<uint32_t>((s + colorDivisor / 2) / colorDivisor); };
            uint32_t alpha = static_cast<uint32_t>((sum[3] + count / 2) / count);
            out[column] = (alpha << 24) | (color(sum[0]) << 16) | (color(sum[1]) << 8) | color(sum[2]);
            // Cleared so the same sums serve the next block row.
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
        // Output row y_ / factor_: at factor 1 each source row has its own; at larger factors
        // every row of a block targets one row, which only finish writes.
        auto* out = reinterpret_cast<uint32_t*>(bitmap_.bitmapData() + (y_ / factor_) * bitmap_.bytesPerRow());
        if (factor_ == 1)
            channels_ == 4 ? premultiplyRow<4>(samples, out) : premultiplyRow<3>(samples, out);
        else
            channels_ == 4 ? blocks_.add<4>(samples) : blocks_.add<3>(samples);
        // A block row ends after each factor_ rows or at the last source row, which passes its
        // shorter height, e.g. height 10, factor 4: y_ 9 gives 2 rows.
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
    // Starts from the smaller whole-number ratio and steps down while the rounded-up size falls
    // short. Example: 1000×800 wanted 300×200 gives 3 (334×267); not exact, so 1 is returned.
    int factor = std::max(1, std::min(width / wantedWidth, height / wantedHeight));
    while (factor > 1 && (scaled(width, factor) < wantedWidth || scaled(height, factor) < wantedHeight))
        --factor;
    // Example of exact: 1200×800 wanted 300×200 gives factor 4, and 4 is returned.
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
    // Reads past the end report EOF; the comparison is arranged so offset + length cannot
    // overflow.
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
    // Sizes above INT32_MAX are refused because callers convert them to int.
    if (!context || spng_set_png_stream(context.get(), readStream, &position) != 0
        || spng_get_ihdr(context.get(), &header) != 0 || header.width > INT32_MAX || header.height > INT32_MAX)
        return std::nullopt;
    return HeaderSize { static_cast<int>(header.width), static_cast<int>(header.height) };
}

namespace {

[[noreturn]] void throwDamaged()
{
    throw Exception("could not decode image: the PNG data is damaged or ends early");
}

unsigned bitsPerPixel(const spng_ihdr& header)
{
    unsigned samples = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3
        : header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA        ? 2
        : header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA        ? 4
                                                                      : 1;
    return samples * header.bit_depth;
}

// libspng's rows, RGBA, from the top; interlaced passes are gathered into a whole image
// first. False where libspng cannot read the file at all (before any image data).
// libspng stops reading the compressed stream once it has the rows, so a helper thread
// checks the stream's end and checksum beside it.
bool decodeWithSpng(const ByteSource& bytes, spng_ctx* context, const spng_ihdr& header,
    const std::function<void(const uint8_t*)>& row)
{
    // Progressive mode only prepares row-by-row decoding; a failure here comes before any row is
    // handed on, so the caller may return none.
    if (spng_decode_image(context, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
        return false;
    bool interlaced = header.interlace_method != SPNG_INTERLACE_NONE;
    // The filtered byte count the compressed stream must hold exactly, for the checker.
    uint64_t expected = png_rows::scanlineBytes(header.width, header.height, bitsPerPixel(header), interlaced);
    bool intact = false;
    std::thread checker;
    try {
        // Where no thread can be started, the check runs here, before any row.
        checker = std::thread([&] { intact = png_rows::imageDataIntact(bytes, expected); });
    } catch (const std::system_error&) {
        intact = png_rows::imageDataIntact(bytes, expected);
    }
    // Joins the checker on every exit, throwDamaged included, because its lambda refers to this
    // frame's locals.
    struct Join {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join { checker };
    int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> rows;
    try {
        // Interlaced passes fill the whole RGBA image before any row is final; otherwise a single
        // row buffer is reused.
        rows.resize(rowBytes * (interlaced ? static_cast<size_t>(height) : 1));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int result = 0; result != SPNG_EOI;) {
        spng_row_info info {};
        if (spng_get_row_info(context, &info) != 0)
            throwDamaged();
        uint8_t* out = rows.data() + (interlaced ? info.row_num * rowBytes : 0);
        result = spng_decode_row(context, out, rowBytes);
        if (result != 0 && result != SPNG_EOI)
            throwDamaged();
        // Plain rows are handed on before the stream is verified, so a later fault throws rather
        // than returning none.
        if (!interlaced)
            row(out);
    }
    // The chunks after the image data, up to IEND, with their CRCs.
    if (checker.joinable())
        checker.join();
    // spng_decode_chunks reads the chunks after the image data; the checker's result must also
    // hold.
    if (spng_decode_chunks(context) != 0 || !intact)
        throwDamaged();
    // Interlaced rows are handed on only after every check passed.
    for (int y = 0; interlaced && y < height; ++y)
        row(rows.data() + y * rowBytes);
    return true;
}

} // namespace

std::optional<Decoded> decodePng(const ByteSource& bytes, int wantedWidth, int wantedHeight,
    const std::shared_ptr<BitmapImageRep>& into)
{
    // Guards the divisions by the wanted sizes in blockFactor.
    if (wantedWidth < 1 || wantedHeight < 1)
        return std::nullopt;
    auto fast = png_rows::simpleHeader(bytes);
    StreamPosition position { &bytes, 0 };
    std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(0));
    spng_ihdr header {};
    if (!context || spng_set_png_stream(context.get(), readStream, &position) != 0
        || spng_get_ihdr(context.get(), &header) != 0 || header.width < 1 || header.height < 1
        || header.width > INT32_MAX || header.height > INT32_MAX)
        return std::nullopt;
    int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    bool exact = false;
    int factor = blockFactor(width, height, wantedWidth, wantedHeight, exact);
    // An existing bitmap is offered only where the factor is exact, so a matching size means the
    // wanted one.
    auto bitmap = bitmapOfSize(scaled(width, factor), scaled(height, factor), exact ? into : nullptr);
    if (!bitmap)
        return std::nullopt;
    auto rows = png_rows::Rows::NotRead;
    if (fast) {
        RowSink sink(*bitmap, width, height, factor, fast->channels);
        rows = png_rows::forEachRow(bytes, *fast, [&](const uint8_t* row) { sink(row); });
        // Throws rather than falling back to libspng, since rows were already written into the
        // bitmap.
        if (rows == png_rows::Rows::Damaged)
            throwDamaged();
    }
    // NotRead covers files of other kinds and a missing helper thread; libspng then decodes to
    // four RGBA channels.
    if (rows == png_rows::Rows::NotRead) {
        RowSink sink(*bitmap, width, height, factor, 4);
        if (!decodeWithSpng(bytes, context.get(), header, [&](const uint8_t* row) { sink(row); }))
            return std::nullopt;
    }
    // The size is unrounded, e.g. 1000 / 3 gives 333.33 while the bitmap is 334 wide.
    return Decoded { bitmap, { static_cast<double>(width) / factor, static_cast<double>(height) / factor } };
}

} // namespace platform::scaled_decode
