// What the first bytes of an image file say before any decoder sees it: the format (so
// only the raster loaders we allow ever parse the file), whether JPEG and PNG data run to
// their end marker, and the resolution a JPEG (JFIF) or PNG (pHYs) header gives. The file
// is walked through a small window, never read whole.
//
// Thread contract: any thread; each call reads through its own window.
#pragma once

#include "platform/graphics/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::image_file {

enum class Format { Jpeg, Png, Gif, Bmp, Tiff, Ico, WebP, Heif };

std::optional<Format> sniffFormat(const ByteSource& bytes);
// GdkPixbuf's name of the loader for a format.
const char* loaderName(Format format);

// False for a JPEG without its end-of-image marker after the scan, a PNG without IEND or
// with less compressed image data than its declared pixels need at the most deflate can
// compress, a GIF whose first frame is not whole, or a WebP shorter than its RIFF header
// says; true for other formats.
bool isComplete(Format format, const ByteSource& bytes);

// The offset just past the first frame's image data of a GIF (its header, the blocks
// before the frame and the frame itself), or none where the data ends before that or a
// byte there starts no GIF block. Later frames and the trailer are not looked at.
std::optional<size_t> gifFirstFrameEnd(const ByteSource& bytes);

struct Resolution {
    double xDotsPerInch = 0;
    double yDotsPerInch = 0;
};
std::optional<Resolution> resolution(Format format, const ByteSource& bytes);

} // namespace platform::image_file
