/*
 * Checks BitmapImageRep creation limits and frame import, JPEG encoding through
 * representationUsingType, the compression-factor-to-quality mapping, and GraphicsContext's
 * per-thread current context and point-to-pixel scaling. Encoded files are written to a temporary
 * folder and read back through the imageInfo and pixelOfFile fixtures.
 */
#include "platform/graphics/BitmapImageRep.h"

#include "ImageFixtures.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/JpegEncoder.h"
#include "support/TemporaryFolder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using namespace velmarin::testing;

TEST(BitmapImageRep, MadeOnlyInTheSupportedShapeAndSize)
{
    auto bitmap = BitmapImageRep::bitmapWithPixelsWide(3, 2);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->pixelsWide(), 3);
    EXPECT_EQ(bitmap->pixelsHigh(), 2);
    // At least 3 pixels × 4 bytes; rows may be padded beyond that.
    EXPECT_GE(bitmap->bytesPerRow(), 12);
    EXPECT_EQ(bitmap->size(), (Size { 3, 2 }));
    // A new bitmap starts all zero, which is the default PremultipliedRgba.
    EXPECT_EQ(bitmap->colorAt(2, 1), PremultipliedRgba {});

    EXPECT_FALSE(BitmapImageRep::bitmapWithPixelsWide(0, 5));
    EXPECT_FALSE(BitmapImageRep::bitmapWithPixelsWide(5, -1));
    EXPECT_FALSE(BitmapImageRep::bitmapWithPixelsWide(BitmapImageRep::maximumSide + 1, 1));
    // Only 8-bit, four-sample, alpha, interleaved layouts are accepted; each option here breaks
    // one of those.
    EXPECT_FALSE(BitmapImageRep::bitmapWithPixelsWide(4, 4, { .bitsPerSample = 16 }));
    EXPECT_FALSE(BitmapImageRep::bitmapWithPixelsWide(4, 4, { .samplesPerPixel = 3, .hasAlpha = false }));
    EXPECT_FALSE(BitmapImageRep::bitmapWithPixelsWide(4, 4, { .isPlanar = true }));
}

TEST(BitmapImageRep, FromFrameKeepsChannelsAndSize)
{
    auto frame = std::make_shared<FrameImage>();
    frame->width = 2;
    frame->height = 1;
    frame->stride = 12; // rows may be padded
    // 2 pixels × 4 bytes = 8 bytes of pixels; the last four bytes (9s) are padding and must not
    // appear in the bitmap.
    frame->rgba = { 255, 0, 0, 255, 0, 0, 128, 128, 9, 9, 9, 9 };
    auto bitmap = BitmapImageRep::bitmapWithFrameImage(frame);
    EXPECT_EQ(bitmap->pixelsWide(), 2);
    EXPECT_EQ(bitmap->pixelsHigh(), 1);
    EXPECT_EQ(bitmap->colorAt(0, 0), (PremultipliedRgba { 255, 0, 0, 255 }));
    EXPECT_EQ(bitmap->colorAt(1, 0), (PremultipliedRgba { 0, 0, 128, 128 }));

    auto broken = std::make_shared<FrameImage>(*frame);
    broken->rgba.resize(4); // fewer bytes than its rows claim
    // A null ref, a zero-sized frame and a frame with too few bytes each give a 0 × 0 bitmap, not
    // null, and it encodes to nothing.
    for (const FrameImageRef& f : { FrameImageRef {}, FrameImageRef(std::make_shared<FrameImage>()), FrameImageRef(broken) }) {
        auto empty = BitmapImageRep::bitmapWithFrameImage(f);
        EXPECT_EQ(empty->pixelsWide(), 0);
        EXPECT_EQ(empty->pixelsHigh(), 0);
        EXPECT_FALSE(empty->representationUsingType(BitmapImageFileType::Jpeg, { 0.5 }));
    }
}

TEST(JpegEncoder, WritesAJpegOfTheBitmapWithAlphaDropped)
{
    TemporaryFolder folder;
    auto bitmap = BitmapImageRep::bitmapWithPixelsWide(33, 17);
    // Reads the pixels as 32-bit words, one per pixel; only the first pixel is set.
    auto* words = reinterpret_cast<uint32_t*>(bitmap->bitmapData());
    words[0] = 0xff00ff00; // opaque green at the top left; the rest stays transparent
    auto jpeg = bitmap->representationUsingType(BitmapImageFileType::Jpeg, { .compressionFactor = 1.0 });
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(writeDataToFile(*jpeg, folder.file("out.jpg"), WriteOptions::Atomic, nullptr));
    auto info = imageInfo(folder.file("out.jpg"));
    EXPECT_EQ(info.format, "jpeg");
    EXPECT_EQ(info.width, 33);
    EXPECT_EQ(info.height, 17);
    // (32, 16) is the bottom-right pixel, still transparent; with alpha dropped it comes out near
    // black, and 30 leaves room for JPEG error.
    auto corner = pixelOfFile(folder.file("out.jpg"), 32, 16);
    EXPECT_LT(corner.red + corner.green + corner.blue, 30); // transparent comes out black

    auto low = bitmap->representationUsingType(BitmapImageFileType::Jpeg, { .compressionFactor = 0.05 });
    ASSERT_TRUE(low);
    // A factor of 0.05 maps to quality 5, so the file is smaller than at quality 100.
    EXPECT_LT(low->size(), jpeg->size());
}

TEST(JpegEncoder, CompressionFactorMapsOntoQuality)
{
    struct Case {
        double factor;
        int quality;
    } cases[] = { { 0.5, 50 }, { 0.75, 75 }, { 0.1, 10 }, { 1.0, 100 }, { 2.0, 100 }, { 0.001, 1 }, { 0, 1 },
        { -1, 1 }, { std::nan(""), 1 }, { INFINITY, 100 } };
    // Quality is factor × 100, kept within 1 to 100: 0.001 gives 0.1, raised to 1; NaN gives 1 and
    // infinity 100.
    for (auto c : cases)
        EXPECT_EQ(jpegQualityForCompressionFactor(c.factor), c.quality) << c.factor;
}

TEST(GraphicsContext, CurrentContextBelongsToItsThreadAndRestores)
{
    auto bitmap = BitmapImageRep::bitmapWithPixelsWide(4, 4);
    auto first = GraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    auto second = GraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    ASSERT_TRUE(first && second);
    // A null bitmap gives no context.
    EXPECT_FALSE(GraphicsContext::graphicsContextWithBitmapImageRep(nullptr));

    GraphicsContext::setCurrentContext(first);
    GraphicsContext::saveGraphicsState();
    GraphicsContext::setCurrentContext(second);
    // The current context belongs to each thread, so a new thread sees none.
    std::thread([] { EXPECT_FALSE(GraphicsContext::currentContext()); }).join();
    EXPECT_EQ(GraphicsContext::currentContext(), second);
    // Restoring brings back the context saved earlier, even though second was set after the save.
    GraphicsContext::restoreGraphicsState();
    EXPECT_EQ(GraphicsContext::currentContext(), first);
    // Cleared so later code on this thread starts with no current context.
    GraphicsContext::setCurrentContext(nullptr);
}

TEST(GraphicsContext, PointsMapOntoPixelsBySize)
{
    auto bitmap = BitmapImageRep::bitmapWithPixelsWide(200, 100);
    bitmap->setSize({ 100, 50 });
    auto context = GraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    // 200 pixels over 100 points is a scale of 2, so 10 × 10 points is 20 × 20 pixels.
    EXPECT_EQ(context->convertSizeToDevice({ 10, 10 }), (Size { 20, 20 }));
}
