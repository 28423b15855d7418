// One representation of an image: a rendering of it at a given pixel size. An image
// from a file has one per picture the file holds; a bitmap is one itself.
//
// Thread contract: a representation is used on one thread at a time.
#pragma once

#include "platform/foundation/Geometry.h"

#include <cstdint>

namespace platform {

class ImageRep {
public:
    virtual ~ImageRep() = default;
    // Size in pixels, as signed integers; 0 where the representation has none.
    virtual int64_t pixelsWide() const = 0;
    virtual int64_t pixelsHigh() const = 0;
    // Size in points.
    virtual Size size() const = 0;
};

// How drawing combines the drawn pixels with those already there.
enum class CompositingOperation {
    Copy, // the drawn pixels, alpha included, replace what was there
    SourceOver, // the drawn pixels over what was there
};

} // namespace platform
