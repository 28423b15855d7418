#include "platform/graphics/ImageFileHeader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace platform::image_file {

namespace {

bool startsWith(ByteWindow& bytes, std::initializer_list<uint8_t> prefix, size_t at = 0)
{
    const uint8_t* p = bytes.bytes(at, prefix.size());
    return p && std::memcmp(p, prefix.begin(), prefix.size()) == 0;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t { p[0] } << 24) | (uint32_t { p[1] } << 16) | (uint32_t { p[2] } << 8) | p[3];
}

uint16_t bigEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

constexpr uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

struct PngChunk {
    uint8_t type[4];
    size_t dataStart;
    uint32_t length;
};

// Calls `visit(chunk)` for each whole PNG chunk (while it answers true); false where a
// chunk runs past the end.
template<class Visit>
bool forEachPngChunk(ByteWindow& bytes, Visit visit)
{
    size_t at = sizeof pngSignature;
    while (at + 12 <= bytes.size()) {
        const uint8_t* head = bytes.bytes(at, 8);
        if (!head)
            return false;
        PngChunk chunk { { head[4], head[5], head[6], head[7] }, at + 8, bigEndian32(head) };
        if (chunk.length > bytes.size() - at - 12)
            return false;
        if (!visit(chunk))
            return true;
        at += 12 + size_t { chunk.length };
    }
    return false;
}

// The bytes of samples a PNG header declares, filter bytes left out; 0 for an unknown
// colour type.
uint64_t pngPixelBytes(uint64_t width, uint64_t height, unsigned bitDepth, unsigned colourType)
{
    unsigned samples = colourType == 0 || colourType == 3 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 0;
    uint64_t bitsPerPixel = uint64_t { samples } * bitDepth;
    // Both sides are below 2^32, so their product fits, though not always times the bits.
    uint64_t pixels = width * height;
    if (bitsPerPixel > 0 && pixels > (UINT64_MAX - 7) / bitsPerPixel)
        return UINT64_MAX;
    return (pixels * bitsPerPixel + 7) / 8;
}

constexpr uint64_t deflateLargestRatio = 258 * 4;

// The JPEG segment with a length field that starts at `at`, or none at the first scan.
struct JpegSegment {
    uint8_t marker;
    size_t dataStart;
    size_t length;
};

template<class Visit>
std::optional<size_t> forEachJpegHeaderSegment(ByteWindow& bytes, Visit visit)
{
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        const uint8_t* head = bytes.bytes(at, 4);
        if (!head || head[0] != 0xff)
            return std::nullopt;
        uint8_t marker = head[1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        size_t length = bigEndian16(head + 2);
        if (length < 2 || at + 2 + length > bytes.size())
            return std::nullopt;
        visit(JpegSegment { marker, at + 4, length - 2 });
        if (marker == 0xda)
            return at + 2 + length;
        at += 2 + length;
    }
    return std::nullopt;
}

// Steps over a chain of GIF data sub-blocks starting at `at`; the offset after its
// terminator, or none where the chain runs past the end.
std::optional<size_t> skipGifSubBlocks(ByteWindow& bytes, size_t at)
{
    while (auto length = bytes.byte(at)) {
        if (*length == 0)
            return at + 1;
        at += 1 + size_t { *length };
    }
    return std::nullopt;
}

} // namespace

std::optional<size_t> gifFirstFrameEnd(const ByteSource& source)
{
    ByteWindow bytes(source);
    // Header (6) and logical screen descriptor (7), then the global colour table.
    const uint8_t* screen = bytes.bytes(0, 13);
    if (!screen || std::memcmp(screen, "GIF8", 4) != 0)
        return std::nullopt;
    size_t at = 13;
    if (screen[10] & 0x80)
        at += 3 * (size_t { 2 } << (screen[10] & 7));
    while (auto introducer = bytes.byte(at)) {
        if (*introducer == 0x21) { // extension: label, then sub-blocks
            auto next = skipGifSubBlocks(bytes, at + 2);
            if (!next)
                return std::nullopt;
            at = *next;
        } else if (*introducer == 0x2c) { // image descriptor, local colour table, LZW code size, data
            const uint8_t* descriptor = bytes.bytes(at, 10);
            if (!descriptor)
                return std::nullopt;
            uint8_t flags = descriptor[9];
            at += 10;
            if (flags & 0x80)
                at += 3 * (size_t { 2 } << (flags & 7));
            return skipGifSubBlocks(bytes, at + 1);
        } else {
            // The trailer before any frame, or a byte that starts no block.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Format> sniffFormat(const ByteSource& source)
{
    ByteWindow bytes(source, 4096);
    if (startsWith(bytes, { 0xff, 0xd8, 0xff }))
        return Format::Jpeg;
    if (startsWith(bytes, { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' }))
        return Format::Png;
    if (startsWith(bytes, { 'G', 'I', 'F', '8' }))
        return Format::Gif;
    if (startsWith(bytes, { 'B', 'M' }) && bytes.size() >= 26)
        return Format::Bmp;
    if (startsWith(bytes, { 'I', 'I', 42, 0 }) || startsWith(bytes, { 'M', 'M', 0, 42 }))
        return Format::Tiff;
    if (startsWith(bytes, { 0, 0, 1, 0 }) && bytes.size() >= 22)
        return Format::Ico;
    if (startsWith(bytes, { 'R', 'I', 'F', 'F' }) && startsWith(bytes, { 'W', 'E', 'B', 'P' }, 8))
        return Format::WebP;
    if (startsWith(bytes, { 'f', 't', 'y', 'p' }, 4)) {
        const uint8_t* brandBytes = bytes.bytes(8, 4);
        for (auto brand : { "heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif" })
            if (brandBytes && std::memcmp(brandBytes, brand, 4) == 0)
                return Format::Heif;
    }
    return std::nullopt;
}

const char* loaderName(Format format)
{
    switch (format) {
    case Format::Jpeg: return "jpeg";
    case Format::Png: return "png";
    case Format::Gif: return "gif";
    case Format::Bmp: return "bmp";
    case Format::Tiff: return "tiff";
    case Format::Ico: return "ico";
    case Format::WebP: return "webp";
    case Format::Heif: return "heif/avif";
    }
    return "";
}

bool isComplete(Format format, const ByteSource& source)
{
    ByteWindow bytes(source);
    switch (format) {
    case Format::Jpeg: {
        auto scan = forEachJpegHeaderSegment(bytes, [](const JpegSegment&) { });
        if (!scan)
            return false;
        // Inside entropy-coded data 0xFF is followed by 0x00 or a restart marker, so an
        // 0xFF 0xD9 after the first scan is the end of the image (also for progressive
        // files, whose later scans and tables are markers too). Searched from the end,
        // where a whole file has it.
        for (size_t at = bytes.size() - 1; at > *scan; --at) {
            auto last = bytes.byte(at), before = bytes.byte(at - 1);
            if (!last || !before)
                return false;
            if (*last == 0xd9 && *before == 0xff)
                return true;
        }
        return false;
    }
    case Format::Png: {
        bool ended = false;
        uint64_t pixelBytes = 0, imageDataBytes = 0;
        forEachPngChunk(bytes, [&](const PngChunk& chunk) {
            if (std::memcmp(chunk.type, "IHDR", 4) == 0 && chunk.length == 13)
                if (const uint8_t* d = bytes.bytes(chunk.dataStart, 13))
                    pixelBytes = pngPixelBytes(bigEndian32(d), bigEndian32(d + 4), d[8], d[9]);
            if (std::memcmp(chunk.type, "IDAT", 4) == 0)
                imageDataBytes += chunk.length;
            ended = std::memcmp(chunk.type, "IEND", 4) == 0;
            return !ended;
        });
        // Deflate gives at most 258 bytes for 2 bits of its stream; data shorter than that
        // allows cannot hold the pixels the header declares, and is refused unread.
        return ended && pixelBytes / deflateLargestRatio <= imageDataBytes;
    }
    case Format::Gif:
        return gifFirstFrameEnd(source).has_value();
    case Format::WebP: {
        const uint8_t* riff = bytes.bytes(0, 12);
        return riff && (riff[4] | (riff[5] << 8) | (riff[6] << 16) | (uint64_t { riff[7] } << 24)) + 8 <= bytes.size();
    }
    default:
        return true;
    }
}

std::optional<Resolution> resolution(Format format, const ByteSource& source)
{
    ByteWindow bytes(source);
    std::optional<Resolution> found;
    if (format == Format::Jpeg) {
        forEachJpegHeaderSegment(bytes, [&](const JpegSegment& segment) {
            if (found || segment.marker != 0xe0 || segment.length < 12)
                return;
            const uint8_t* d = bytes.bytes(segment.dataStart, 12);
            if (!d || std::memcmp(d, "JFIF\0", 5) != 0)
                return;
            uint8_t units = d[7];
            double x = bigEndian16(d + 8), y = bigEndian16(d + 10);
            // Whole dots per inch, as GdkPixbuf reports them. Units: 1 dots per inch, 2 dots per centimetre, 0 an aspect ratio only.
            double perInch = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;
            if (perInch > 0 && x > 0 && y > 0)
                found = Resolution { std::round(x * perInch), std::round(y * perInch) };
        });
    } else if (format == Format::Png) {
        std::optional<PngChunk> physical;
        forEachPngChunk(bytes, [&](const PngChunk& chunk) {
            if (std::memcmp(chunk.type, "IDAT", 4) == 0)
                return false;
            if (std::memcmp(chunk.type, "pHYs", 4) == 0 && chunk.length == 9)
                physical = chunk;
            return true;
        });
        // pHYs in pixels per metre (unit 1); unit 0 is an aspect ratio only.
        const uint8_t* data = physical ? bytes.bytes(physical->dataStart, 9) : nullptr;
        if (data && data[8] == 1) {
            double x = bigEndian32(data), y = bigEndian32(data + 4);
            if (x > 0 && y > 0)
                found = Resolution { std::round(x * 0.0254), std::round(y * 0.0254) };
        }
    }
    return found;
}

} // namespace platform::image_file
