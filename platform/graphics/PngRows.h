// The rows of a PNG of the most common kind, 8-bit RGB or RGBA, not interlaced, with no
// transparency chunk, read without a general decoder: one thread inflates the image data
// while the calling thread undoes the row filters and hands each row on, so that the two
// halves of the work, about equal in cost, overlap.
//
// Thread contract: any thread; `forEachRow` returns only after its helper thread ended.
#pragma once

#include "platform/graphics/ByteSource.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace platform::png_rows {

struct Header {
    int width = 0;
    int height = 0;
    int channels = 0; // 3 (RGB) or 4 (RGBA)
};

// The header where the file is of that kind and holds no chunk this reader does not know
// how to pass over; none otherwise (a general decoder then reads it).
std::optional<Header> simpleHeader(const ByteSource& bytes);

// Calls `row(pixels)` for each row from the top, `width` x `channels` bytes of straight
// samples. False where the data is damaged (a chunk's CRC, the compressed stream, a row
// filter) or ends early; the rows handed on so far are then not the whole image.
bool forEachRow(const ByteSource& bytes, const Header& header, const std::function<void(const uint8_t*)>& row);

} // namespace platform::png_rows
