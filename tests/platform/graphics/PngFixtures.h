// PNG files put together chunk by chunk at test time, so that a test can damage one part
// of a file (a chunk's CRC, the zlib stream's end or checksum) and leave the rest intact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmarin::testing {

struct PngKind {
    int colourType = 6; // 0 grey, 2 RGB, 6 RGBA
    bool interlaced = false;
};

// The scanlines of a width x height picture of noise (alpha 255), each with filter
// byte 0, in the order the file stores them (pass by pass where interlaced).
std::string pngScanlines(PngKind kind, int width, int height);
// The sample at x, y (channel c) of that picture.
uint8_t pngNoiseSample(int x, int y, int c);

// `data` compressed as one zlib stream at `level` (9: as small as zlib makes it).
std::string zlibCompressed(const std::string& data, int level = 6);

struct PngChunk {
    std::string type;
    std::string data;
    bool crcDamaged = false; // the stored CRC differs from the one computed
};
std::string pngHeaderChunk(PngKind kind, uint32_t width, uint32_t height);
// The signature, then the chunks, each with its length and CRC.
std::string pngFile(const std::vector<PngChunk>& chunks);

} // namespace velmarin::testing
