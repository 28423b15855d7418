// libjpeg (libjpeg-turbo) rather than TurboJPEG's one-buffer calls: its source manager
// reads the file a block at a time, so only the decoded picture is in memory.
#include "platform/graphics/ScaledDecode.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <vector>

namespace platform::scaled_decode {

namespace {

constexpr size_t readBlockSize = 64 * 1024;

struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Reads the source in blocks; running out of data is an error, not a grey ending.
struct SourceManager {
    jpeg_source_mgr manager;
    const ByteSource* bytes;
    size_t offset;
    std::vector<JOCTET>* block;
};

void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings (data damaged but decodable) are let pass, as GdkPixbuf's loader does; nothing
// is printed.
void onMessage(j_common_ptr, int) { }
void onOutput(j_common_ptr) { }

void initSource(j_decompress_ptr) { }
void termSource(j_decompress_ptr) { }

boolean fillInput(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    size_t length = std::min(readBlockSize, source->bytes->size() - std::min(source->offset, source->bytes->size()));
    if (length == 0 || !source->bytes->read(source->offset, { source->block->data(), length }))
        ERREXIT(info, JERR_INPUT_EOF);
    source->offset += length;
    source->manager.next_input_byte = source->block->data();
    source->manager.bytes_in_buffer = length;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    if (count <= 0)
        return;
    size_t skip = static_cast<size_t>(count);
    if (skip <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += skip;
        source->manager.bytes_in_buffer -= skip;
        return;
    }
    source->offset += skip - source->manager.bytes_in_buffer;
    source->manager.bytes_in_buffer = 0;
}

int scaled(int size, int denominator)
{
    return (size + denominator - 1) / denominator;
}

// Opaque premultiplied 0xAARRGGBB words: libjpeg fills the alpha byte with 0xFF.
constexpr J_COLOR_SPACE bitmapColorSpace = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Only C objects live between setjmp and a longjmp out of libjpeg.
bool decode(jpeg_decompress_struct& info, int wantedWidth, int wantedHeight, const std::shared_ptr<BitmapImageRep>& into,
    std::shared_ptr<BitmapImageRep>& bitmap)
{
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info.err);
    if (setjmp(errors->jump))
        return false;
    jpeg_read_header(&info, TRUE);
    // libjpeg converts CMYK and YCCK to no RGB form; GdkPixbuf's loader does that itself.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        return false;
    int width = static_cast<int>(info.image_width), height = static_cast<int>(info.image_height);
    int denominator = 1;
    while (denominator < 8 && scaled(width, denominator * 2) >= wantedWidth && scaled(height, denominator * 2) >= wantedHeight)
        denominator *= 2;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(denominator);
    info.out_color_space = bitmapColorSpace;
    // libjpeg's defaults, as GdkPixbuf's loader decodes: the same pixels at every scale.
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    jpeg_calc_output_dimensions(&info);
    bitmap = bitmapOfSize(static_cast<int>(info.output_width), static_cast<int>(info.output_height), into);
    if (!bitmap)
        return false;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap->bitmapData() + static_cast<size_t>(info.output_scanline) * bitmap->bytesPerRow();
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

bool readHeader(jpeg_decompress_struct& info)
{
    if (setjmp(reinterpret_cast<ErrorManager*>(info.err)->jump))
        return false;
    jpeg_read_header(&info, TRUE);
    return true;
}

// A decompressor reading `bytes`, set up and torn down around `work(info)`.
template<class Work>
auto withDecompressor(const ByteSource& bytes, Work work)
{
    jpeg_decompress_struct info {};
    ErrorManager errors {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.emit_message = onMessage;
    errors.manager.output_message = onOutput;
    jpeg_create_decompress(&info);
    std::vector<JOCTET> block(readBlockSize);
    SourceManager source {};
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillInput;
    source.manager.skip_input_data = skipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.bytes = &bytes;
    source.block = &block;
    info.src = &source.manager;
    auto result = work(info);
    jpeg_destroy_decompress(&info);
    return result;
}

} // namespace

std::optional<HeaderSize> jpegHeaderSize(const ByteSource& bytes)
{
    return withDecompressor(bytes, [](jpeg_decompress_struct& info) -> std::optional<HeaderSize> {
        if (!readHeader(info))
            return std::nullopt;
        return HeaderSize { static_cast<int>(info.image_width), static_cast<int>(info.image_height) };
    });
}

std::shared_ptr<BitmapImageRep> bitmapOfSize(int width, int height, const std::shared_ptr<BitmapImageRep>& into)
{
    if (into && into->pixelsWide() == width && into->pixelsHigh() == height)
        return into;
    return BitmapImageRep::bitmapWithPixelsWide(width, height);
}

std::optional<Decoded> decodeJpeg(const ByteSource& bytes, int wantedWidth, int wantedHeight,
    const std::shared_ptr<BitmapImageRep>& into)
{
    if (wantedWidth < 1 || wantedHeight < 1)
        return std::nullopt;
    std::shared_ptr<BitmapImageRep> bitmap;
    bool decoded = withDecompressor(bytes, [&](jpeg_decompress_struct& info) {
        return decode(info, wantedWidth, wantedHeight, into, bitmap);
    });
    if (!decoded || !bitmap)
        return std::nullopt;
    // The whole decoded picture stands for the image, as GdkPixbuf scales it.
    return Decoded { bitmap, { static_cast<double>(bitmap->pixelsWide()), static_cast<double>(bitmap->pixelsHigh()) } };
}

} // namespace platform::scaled_decode
