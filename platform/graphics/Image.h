// An image: one or more representations and a size in points, drawn into the current
// graphics context.
//
// Files are read by GdkPixbuf, for raster formats only: JPEG, PNG, GIF, BMP, TIFF, ICO,
// WebP and HEIF/AVIF, recognised by their first bytes (no vector or script-like formats,
// which can reach other files). Loading reads the header alone: it refuses a file that is
// no such image, one whose JPEG, PNG or WebP data ends early or whose GIF has no whole
// first frame, and one whose header claims more than `maximumPixels`, before any pixel
// buffer exists; so is a PNG whose image data is too short to hold the pixels its header
// declares. Drawing a PNG whose image data proves damaged or short (a chunk's CRC, the
// compressed stream or its checksum) fails on every decoder. A GIF is drawn from its
// first frame, and only that frame is decoded, so later frames may be missing or damaged. The size in points comes from the
// file's resolution where a JPEG (JFIF) or PNG (pHYs) holds one, otherwise it equals the
// pixel size. The file stays open and is read in parts, never whole. Pixels are decoded
// when the image is drawn, at the size drawn where that is smaller: a JPEG at libjpeg's
// reduced scales of 1/2 to 1/8, a PNG averaged over blocks of pixels as its rows arrive,
// the rest filtered down; a JPEG or PNG drawn whole with the copy operation onto a whole
// bitmap of its reduced size is decoded straight into that bitmap.
//
// Thread contract: any thread; an image is used on one thread at a time. Drawing may
// throw platform::Exception where the decoder fails.
#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/graphics/ImageRep.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Image {
public:
    // Largest number of pixels a file's header may claim (400 MB as RGBA).
    static constexpr int64_t maximumPixels = 100'000'000;

    virtual ~Image() = default;
    // None where the file cannot be read as an image. Goes through ImageFactory.
    static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);

    // In order; may be empty.
    virtual std::vector<std::shared_ptr<const ImageRep>> representations() const = 0;
    virtual Size size() const = 0;
    // Draws `from` (in points; an empty rectangle means the whole image) into
    // `destination` of the current context; nothing without one.
    virtual void drawInRect(Rect destination, Rect from, CompositingOperation operation, double fraction) = 0;
};

// The role behind `imageWithContentsOfFile`, so tests can supply fake images.
class ImageFactory {
public:
    virtual ~ImageFactory() = default;
    virtual std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);
    static ImageFactory& shared();
};

} // namespace platform
