// The rows of a PNG of the most common kind, 8-bit RGB or RGBA, not interlaced, with no
// transparency chunk, read without a general decoder: one thread inflates the image data
// while the calling thread undoes the row filters and hands each row on, so that the two
// halves of the work, about equal in cost, overlap. For the other kinds, which libspng
// decodes, the same walk over the image data checks what libspng leaves unchecked: that
// the compressed stream ends, with its checksum, after exactly the rows.
//
// Thread contract: any thread; `forEachRow` returns only after its helper thread ended.
// The source is read from that thread, so it must allow reads from two threads at once.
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

enum class Rows {
    Whole,
    // A chunk's CRC, the compressed stream or its checksum, or a row filter is damaged, or
    // the data ends before the last row or runs on past it: the rows handed on so far are
    // not the whole image, and no other decoder is to draw what it could read.
    Damaged,
    // Nothing was read (no helper thread to be had): a general decoder reads the file.
    NotRead,
};

// Calls `row(pixels)` for each row from the top, `width` x `channels` bytes of straight
// samples. Whole only once the compressed stream has ended, with its checksum, in a chunk
// whose CRC holds, and held exactly the rows.
Rows forEachRow(const ByteSource& bytes, const Header& header, const std::function<void(const uint8_t*)>& row);

// The bytes of filtered scanlines that a PNG's compressed stream holds: a filter byte and
// the packed samples for each row (of each interlace pass where interlaced).
uint64_t scanlineBytes(uint32_t width, uint32_t height, unsigned bitsPerPixel, bool interlaced);

// Whether the IDAT chunks hold one compressed stream of exactly `expected` bytes that
// ends, with its checksum, in a chunk whose CRC holds (the chunks read all have theirs).
// Inflates to nowhere: a check beside a decoder that does not make it itself.
bool imageDataIntact(const ByteSource& bytes, uint64_t expected);

} // namespace platform::png_rows
