// Decoders that reduce an image while they decode it, for drawing a whole image smaller
// than it is. JPEG: the smallest of libjpeg's scales 1/2, 1/4 and 1/8 that is still at
// least the size wanted in both directions, as GdkPixbuf's loader picks it. PNG: a box
// average over k x k blocks of pixels as the rows arrive, the exact area average where
// the size wanted divides the image, otherwise a block size that leaves at least half the
// reduction to the drawing's filter, so that it averages over whole areas too. The result
// is written straight into `into` where that has exactly the result's size, otherwise
// into a new bitmap, which the caller then draws filtered to the size wanted.
//
// None where the decoder cannot read the file (a JPEG's unusual colour model or damaged
// stream, a PNG chunk before the image data that libspng refuses): the caller then goes
// the general way, which reports the fault. A PNG whose image data is damaged or ends
// early throws platform::Exception instead, so that no other decoder draws the part of it
// that could be read.
//
// Thread contract: runs on the calling thread (the PNG decode adds a helper thread of its own,
// joined before it returns).
#pragma once

#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/ByteSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace platform::scaled_decode {

struct Decoded {
    std::shared_ptr<BitmapImageRep> bitmap;
    // The part of the bitmap, from its top left in its pixels, that the whole image
    // covers: smaller than the bitmap where the last blocks hold fewer source pixels.
    Size extent;
};

std::optional<Decoded> decodeJpeg(const ByteSource& bytes, int wantedWidth, int wantedHeight,
    const std::shared_ptr<BitmapImageRep>& into);

std::optional<Decoded> decodePng(const ByteSource& bytes, int wantedWidth, int wantedHeight,
    const std::shared_ptr<BitmapImageRep>& into);

struct HeaderSize {
    int width = 0;
    int height = 0;
};
// The pixel size a JPEG's or PNG's header gives, read by the decoder that draws it; none
// where the decoder refuses the header.
std::optional<HeaderSize> jpegHeaderSize(const ByteSource& bytes);
std::optional<HeaderSize> pngHeaderSize(const ByteSource& bytes);

// Where `into` has this size, it; otherwise a new bitmap of it (none where none can be made).
std::shared_ptr<BitmapImageRep> bitmapOfSize(int width, int height, const std::shared_ptr<BitmapImageRep>& into);

// Straight 8-bit colour times alpha, rounded to nearest, without a division.
inline uint32_t premultiply(uint32_t color, uint32_t alpha)
{
    uint32_t t = color * alpha + 128;
    return (t + (t >> 8)) >> 8;
}

} // namespace platform::scaled_decode
