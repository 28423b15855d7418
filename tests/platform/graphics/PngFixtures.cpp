/*
 * Builds PNG bytes by hand so tests control every part of the file. pngScanlines writes rows of
 * noise that pngNoiseSample can recompute for any pixel, and zlibCompressed turns those rows into
 * one zlib stream. pngHeaderChunk gives the IHDR data, and pngFile adds the signature, then frames
 * each chunk with its length and a CRC that can be spoilt on request.
 */
#include "PngFixtures.h"

#include <zlib.h>

namespace velmarin::testing {

namespace {

int channelsOf(PngKind kind)
{
    // Colour type 6 has four channels and 2 has three; any other type is treated as a single
    // channel.
    return kind.colourType == 6 ? 4 : kind.colourType == 2 ? 3 : 1;
}

void appendBigEndian32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

} // namespace

uint8_t pngNoiseSample(int x, int y, int c)
{
    // Channel 3 is alpha and is always 255, so every picture built from these samples is opaque.
    if (c == 3)
        return 255;
    uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u + c * 977u);
    h ^= h >> 13;
    return static_cast<uint8_t>(h * 2246822519u >> 24);
}

std::string pngScanlines(PngKind kind, int width, int height)
{
    int channels = channelsOf(kind);
    struct Pass {
        int x0, y0, dx, dy;
    };
    // These are the seven Adam7 passes, each as start column, start row, column step and row step.
    // A non-interlaced file is one pass over every pixel.
    std::vector<Pass> passes = kind.interlaced
        ? std::vector<Pass> { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
              { 1, 0, 2, 2 }, { 0, 1, 1, 2 } }
        : std::vector<Pass> { { 0, 0, 1, 1 } };
    std::string out;
    for (const auto& pass : passes) {
        // PNG stores no rows for a pass whose first column lies past the width. With width 4, the
        // second pass, starting at column 4, is left out.
        if (pass.x0 >= width)
            continue;
        for (int y = pass.y0; y < height; y += pass.dy) {
            // Each row starts with filter type 0, so the stored bytes are the samples as they are.
            out += '\0';
            for (int x = pass.x0; x < width; x += pass.dx)
                for (int c = 0; c < channels; ++c)
                    out += static_cast<char>(pngNoiseSample(x, y, c));
        }
    }
    return out;
}

std::string zlibCompressed(const std::string& data, int level)
{
    // The buffer is sized for the worst case, then cut to the length that compress2 reports it
    // wrote.
    uLongf length = compressBound(data.size());
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
    out.resize(length);
    return out;
}

std::string pngHeaderChunk(PngKind kind, uint32_t width, uint32_t height)
{
    std::string data;
    appendBigEndian32(data, width);
    appendBigEndian32(data, height);
    // IHDR data in standard order after width and height: bit depth 8, colour type, compression 0,
    // filter 0 and the interlace method.
    data += static_cast<char>(8);
    data += static_cast<char>(kind.colourType);
    data += '\0';
    data += '\0';
    data += static_cast<char>(kind.interlaced ? 1 : 0);
    return data;
}

std::string pngFile(const std::vector<PngChunk>& chunks)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    for (const auto& chunk : chunks) {
        appendBigEndian32(out, static_cast<uint32_t>(chunk.data.size()));
        std::string typed = chunk.type + chunk.data;
        out += typed;
        // Per PNG, the CRC covers the type and data but not the length. A damaged CRC differs from
        // the correct one in its lowest bit.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
        appendBigEndian32(out, static_cast<uint32_t>(chunk.crcDamaged ? crc ^ 1 : crc));
    }
    return out;
}

} // namespace velmarin::testing
