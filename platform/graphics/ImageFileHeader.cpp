#include "platform/graphics/ImageFileHeader.h"

#include <cmath>
#include <cstring>

namespace platform::image_file {

namespace {

bool startsWith(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix, size_t at = 0)
{
    if (bytes.size() < at + prefix.size())
        return false;
    return std::memcmp(bytes.data() + at, prefix.begin(), prefix.size()) == 0;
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

// Calls `visit(type, data, length)` for each whole PNG chunk; false where a chunk runs
// past the end.
template<class Visit>
bool forEachPngChunk(std::span<const uint8_t> bytes, Visit visit)
{
    size_t at = sizeof pngSignature;
    while (at + 12 <= bytes.size()) {
        uint32_t length = bigEndian32(bytes.data() + at);
        if (length > bytes.size() - at - 12)
            return false;
        const uint8_t* type = bytes.data() + at + 4;
        if (!visit(type, bytes.data() + at + 8, length))
            return true;
        at += 12 + length;
    }
    return false;
}

// The JPEG segment with a length field that starts at `at`, or none at the first scan.
struct JpegSegment {
    uint8_t marker;
    size_t dataStart;
    size_t length;
};

template<class Visit>
std::optional<size_t> forEachJpegHeaderSegment(std::span<const uint8_t> bytes, Visit visit)
{
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xff)
            return std::nullopt;
        uint8_t marker = bytes[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        size_t length = bigEndian16(bytes.data() + at + 2);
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
std::optional<size_t> skipGifSubBlocks(std::span<const uint8_t> bytes, size_t at)
{
    while (at < bytes.size()) {
        size_t length = bytes[at];
        if (length == 0)
            return at + 1;
        at += 1 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<size_t> gifFirstFrameEnd(std::span<const uint8_t> bytes)
{
    // Header (6) and logical screen descriptor (7), then the global colour table.
    if (bytes.size() < 13 || !startsWith(bytes, { 'G', 'I', 'F', '8' }))
        return std::nullopt;
    size_t at = 13;
    if (bytes[10] & 0x80)
        at += 3 * (size_t { 2 } << (bytes[10] & 7));
    while (at < bytes.size()) {
        uint8_t introducer = bytes[at];
        if (introducer == 0x21) { // extension: label, then sub-blocks
            auto next = skipGifSubBlocks(bytes, at + 2);
            if (!next)
                return std::nullopt;
            at = *next;
        } else if (introducer == 0x2c) { // image descriptor, local colour table, LZW code size, data
            if (at + 10 > bytes.size())
                return std::nullopt;
            uint8_t flags = bytes[at + 9];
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

std::optional<Format> sniffFormat(std::span<const uint8_t> bytes)
{
    if (startsWith(bytes, { 0xff, 0xd8, 0xff }))
        return Format::Jpeg;
    if (bytes.size() >= sizeof pngSignature && std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) == 0)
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
        for (auto brand : { "heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif" })
            if (bytes.size() >= 12 && std::memcmp(bytes.data() + 8, brand, 4) == 0)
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

bool isComplete(Format format, std::span<const uint8_t> bytes)
{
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
            if (bytes[at] == 0xd9 && bytes[at - 1] == 0xff)
                return true;
        }
        return false;
    }
    case Format::Png: {
        bool ended = false;
        forEachPngChunk(bytes, [&](const uint8_t* type, const uint8_t*, uint32_t) {
            ended = std::memcmp(type, "IEND", 4) == 0;
            return !ended;
        });
        return ended;
    }
    case Format::Gif:
        return gifFirstFrameEnd(bytes).has_value();
    case Format::WebP:
        return bytes.size() >= 12 && (bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (uint64_t { bytes[7] } << 24)) + 8 <= bytes.size();
    default:
        return true;
    }
}

std::optional<Resolution> resolution(Format format, std::span<const uint8_t> bytes)
{
    std::optional<Resolution> found;
    if (format == Format::Jpeg) {
        forEachJpegHeaderSegment(bytes, [&](const JpegSegment& segment) {
            const uint8_t* d = bytes.data() + segment.dataStart;
            if (found || segment.marker != 0xe0 || segment.length < 12 || std::memcmp(d, "JFIF\0", 5) != 0)
                return;
            uint8_t units = d[7];
            double x = bigEndian16(d + 8), y = bigEndian16(d + 10);
            // Whole dots per inch, as GdkPixbuf reports them. Units: 1 dots per inch, 2 dots per centimetre, 0 an aspect ratio only.
            double perInch = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;
            if (perInch > 0 && x > 0 && y > 0)
                found = Resolution { std::round(x * perInch), std::round(y * perInch) };
        });
    } else if (format == Format::Png) {
        forEachPngChunk(bytes, [&](const uint8_t* type, const uint8_t* data, uint32_t length) {
            if (std::memcmp(type, "IDAT", 4) == 0)
                return false;
            // pHYs in pixels per metre (unit 1); unit 0 is an aspect ratio only.
            if (std::memcmp(type, "pHYs", 4) == 0 && length == 9 && data[8] == 1) {
                double x = bigEndian32(data), y = bigEndian32(data + 4);
                if (x > 0 && y > 0)
                    found = Resolution { std::round(x * 0.0254), std::round(y * 0.0254) };
            }
            return true;
        });
    }
    return found;
}

} // namespace platform::image_file
