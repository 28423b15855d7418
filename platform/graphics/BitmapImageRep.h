// A bitmap: pixels in memory of its own, 8 bits per sample, red, green, blue and alpha.
// Memory layout (for the JPEG encoder and tests): rows `bytesPerRow` apart, each pixel a
// native-endian 32-bit word 0xAARRGGBB with premultiplied alpha, starting fully
// transparent. Its size in points starts equal to its size in pixels.
//
// Thread contract: a bitmap is used on one thread at a time; any thread.
#pragma once

#include "platform/foundation/Data.h"
#include "platform/graphics/FrameImage.h"
#include "platform/graphics/ImageRep.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

enum class ColorSpaceName { CalibratedRGB, DeviceRGB };

// The shape a bitmap is asked for in. Only 8 bits x 4 samples with alpha, not planar, in
// an RGB colour space is supported; 0 for the row and pixel strides lets the bitmap work
// them out.
struct BitmapFormat {
    int bitsPerSample = 8;
    int samplesPerPixel = 4;
    bool hasAlpha = true;
    bool isPlanar = false;
    ColorSpaceName colorSpace = ColorSpaceName::CalibratedRGB;
    int64_t bytesPerRow = 0;
    int bitsPerPixel = 0;
};

enum class BitmapImageFileType { Jpeg };

struct ImageProperties {
    // JPEG quality from 0 (smallest) to 1.0 (best); none means 0.75.
    std::optional<double> compressionFactor;
};

struct PremultipliedRgba {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;
    bool operator==(const PremultipliedRgba&) const = default;
};

class BitmapImageRep final : public ImageRep {
public:
    // The largest bitmap side the drawing backend handles.
    static constexpr int64_t maximumSide = 32767;

    // None where the format is not supported or the size is below 1 or too large.
    static std::shared_ptr<BitmapImageRep> bitmapWithPixelsWide(int64_t pixelsWide, int64_t pixelsHigh,
        const BitmapFormat& format = {});
    // A bitmap of a frame's pixels. A missing or empty frame gives a bitmap of 0 x 0
    // pixels, which has no memory and encodes to no data.
    static std::shared_ptr<BitmapImageRep> bitmapWithFrameImage(const FrameImageRef& frame);

    ~BitmapImageRep() override;
    BitmapImageRep(const BitmapImageRep&) = delete;
    BitmapImageRep& operator=(const BitmapImageRep&) = delete;

    int64_t pixelsWide() const override { return pixelsWide_; }
    int64_t pixelsHigh() const override { return pixelsHigh_; }
    Size size() const override { return size_; }
    void setSize(Size size) { size_ = size; }

    uint8_t* bitmapData() { return data_.get(); }
    const uint8_t* bitmapData() const { return data_.get(); }
    int64_t bytesPerRow() const { return bytesPerRow_; }
    // The pixel at x, y from the top left; transparent black outside the bitmap.
    PremultipliedRgba colorAt(int64_t x, int64_t y) const;

    // The bitmap encoded in that file type, or none where it has no pixels or the
    // encoder fails. JPEG stores no alpha.
    std::optional<Data> representationUsingType(BitmapImageFileType type, const ImageProperties& properties) const;

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    BitmapImageRep(int64_t pixelsWide, int64_t pixelsHigh, int64_t bytesPerRow, std::unique_ptr<uint8_t, FreeDeleter> data);

    int64_t pixelsWide_ = 0;
    int64_t pixelsHigh_ = 0;
    int64_t bytesPerRow_ = 0;
    std::unique_ptr<uint8_t, FreeDeleter> data_;
    Size size_;
};

} // namespace platform
