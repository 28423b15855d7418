// JPEG encoding of bitmaps. The compression factor (0 to 1.0) maps linearly onto the
// encoder's quality scale: quality = round(factor x 100), at least 1, at most 100, with
// 4:2:0 chroma subsampling. Alpha is dropped, so transparent pixels come out black.
//
// Thread contract: any thread. `shared()` gives the installed double where a test put
// one (fault injection), otherwise libjpeg-turbo.
#pragma once

#include "platform/foundation/Data.h"

#include <optional>

namespace platform {

class BitmapImageRep;

class JpegEncoder {
public:
    virtual ~JpegEncoder() = default;
    // None where the bitmap has no pixels or the encoder fails.
    virtual std::optional<Data> encode(const BitmapImageRep& bitmap, double compressionFactor);
    static JpegEncoder& shared();
};

// libjpeg-turbo's quality for a compression factor, as described above.
int jpegQualityForCompressionFactor(double compressionFactor);

} // namespace platform
