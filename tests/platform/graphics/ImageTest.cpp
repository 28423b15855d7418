/*
 * Tests of Image loading and drawing against files written at test time by ffmpeg, GdkPixbuf or
 * hand-edited bytes. Each test loads a file through Image::imageWithContentsOfFile, draws it with
 * drawIntoBitmap into a bitmap of the wanted size, and compares pixels with fixed colours, a
 * hand-computed average or GdkPixbuf's own decode. Files that must be refused are checked at load
 * time, with a bound on peak memory and, for GIFs, a watchdog against hangs. drawIntoBitmap always
 * uses the Copy operation, so the bitmap holds exactly what the image produced, alpha included.
 */
#include "platform/graphics/Image.h"

#include "ImageFixtures.h"
#include "platform/foundation/Exception.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/GraphicsContext.h"
#include "support/TemporaryFolder.h"

#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace platform;
using namespace velmarin::testing;

namespace {

// A PNG written by GdkPixbuf from a function of x and y giving straight RGBA.
void writePng(const std::string& path, int width, int height, const std::function<Rgba(int, int)>& color)
{
    // A pixbuf with alpha and 8 bits per sample has four bytes per pixel, which is why the pixel
    // offset below is x * 4.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are addressed through the rowstride rather than width * 4, because a pixbuf row
            // may be padded past its last pixel.
            guint8* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 4;
            Rgba c = color(x, y);
            p[0] = c.red, p[1] = c.green, p[2] = c.blue, p[3] = c.alpha;
        }
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

Rgba checker(int x, int y)
{
    // Pixels whose x + y is odd are white and the rest black, so (0,0) is black and (1,0) and
    // (0,1) are white. Averaged over any even area this gives 127.5.
    int v = (x + y) % 2 ? 255 : 0;
    return { v, v, v, 255 };
}

// Draws the whole image into a fresh bitmap of that size, the way the thumbnail maker does.
std::shared_ptr<BitmapImageRep> drawIntoBitmap(Image& image, int width, int height,
    std::optional<PremultipliedRgba> fill = std::nullopt)
{
    auto bitmap = BitmapImageRep::bitmapWithPixelsWide(width, height);
    if (fill) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Packs the fill as one 32-bit word with alpha in bits 24 to 31, then red, green
                // and blue. The 0xffffffff and 0xff000000 words in the downscaling test follow the
                // same layout.
                uint32_t word = (uint32_t { fill->alpha } << 24) | (fill->red << 16) | (fill->green << 8) | fill->blue;
                reinterpret_cast<uint32_t*>(bitmap->bitmapData() + y * bitmap->bytesPerRow())[x] = word;
            }
    }
    // The previous current context is saved before the bitmap's context is made current and
    // restored after drawing, so later drawing in the process does not land in this bitmap.
    GraphicsContext::saveGraphicsState();
    auto context = GraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    GraphicsContext::setCurrentContext(context);
    // With Copy the image replaces the destination, alpha included. This is why the fill only
    // shows where the image leaves a pixel undrawn.
    image.drawInRect({ { 0, 0 }, { double(width), double(height) } }, {}, CompositingOperation::Copy, 1.0);
    context->flushGraphics();
    GraphicsContext::restoreGraphicsState();
    return bitmap;
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. Because it is a high-water
// mark, a difference of two readings shows how far the peak rose between them.
long peakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(Image, LoadsEachRasterFormatWithItsPixelSize)
{
    TemporaryFolder folder;
    // Every format is written from the same 64 x 48 test pattern, so each one must give a single
    // representation of the same pixel size.
    for (const char* name : { "a.jpg", "a.png", "a.gif", "a.bmp", "a.tiff", "a.webp", "a.ico" }) {
        SCOPED_TRACE(name);
        makeImage(folder.file(name), "testsrc2=size=64x48");
        auto image = Image::imageWithContentsOfFile(folder.file(name));
        ASSERT_TRUE(image);
        auto reps = image->representations();
        ASSERT_EQ(reps.size(), 1u);
        EXPECT_EQ(reps[0]->pixelsWide(), 64);
        EXPECT_EQ(reps[0]->pixelsHigh(), 48);
        EXPECT_EQ(image->size(), (Size { 64, 48 }));
        auto bitmap = drawIntoBitmap(*image, 32, 24);
        // The pattern is opaque, so the centre of the half-size drawing must also be opaque
        // whatever the format.
        EXPECT_EQ(bitmap->colorAt(16, 12).alpha, 255);
    }
}

TEST(Image, PointSizeComesFromTheFileResolution)
{
    TemporaryFolder folder;
    // ffmpeg writes pHYs for PNG; for JPEG, the JFIF density is set to 144 dpi by hand.
    makeImage(folder.file("hi.png"), "color=c=red:s=2000x1000", "-dpi 144");
    // No dpi option is passed for the JPEG; its density is written into the file below instead.
    makeImage(folder.file("hi.jpg"), "color=c=red:s=2000x1000");
    std::string jpeg = readFile(folder.file("hi.jpg"));
    // The search includes the terminating zero so it matches the JFIF identifier of the APP0
    // segment and not some other place the text appears.
    size_t jfif = jpeg.find(std::string("JFIF\0", 5));
    ASSERT_NE(jfif, std::string::npos);
    // Seven bytes past the identifier's start skips it and the two version bytes. The five bytes
    // replaced are the units byte and the two 16-bit densities, which per the existing comment
    // give 144 dpi.
    jpeg.replace(jfif + 7, 5, std::string("\x01\x00\x90\x00\x90", 5));
    writeFile(folder.file("hi.jpg"), jpeg);

    for (const char* name : { "hi.png", "hi.jpg" }) {
        SCOPED_TRACE(name);
        auto image = Image::imageWithContentsOfFile(folder.file(name));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->representations()[0]->pixelsWide(), 2000);
        EXPECT_EQ(image->representations()[0]->pixelsHigh(), 1000);
        // At 144 dpi a 2000 x 1000 pixel file measures 2000 * 72 / 144 = 1000 by 500 points, while
        // the pixel size stays unchanged.
        EXPECT_EQ(image->size(), (Size { 1000, 500 }));
    }
}

TEST(Image, RefusesWhatIsNoWholeRasterImageBeforeDecoding)
{
    TemporaryFolder folder;
    makeImage(folder.file("whole.jpg"), "testsrc2=size=320x240");
    makeImage(folder.file("whole.png"), "testsrc2=size=320x240");
    makeImage(folder.file("tiny.jpg"), "color=c=blue:s=16x16");
    std::string jpeg = readFile(folder.file("whole.jpg"));
    std::string png = readFile(folder.file("whole.png"));
    // A few kilobytes whose frame header claims 64250 x 64250 pixels.
    std::string huge = readFile(folder.file("tiny.jpg"));
    // This finds the SOF0 frame header marker. The marker is followed by a 2-byte length, a 1-byte
    // precision, then the 16-bit height and width.
    size_t frame = huge.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    // Five bytes past the marker are the height and width fields, and both are overwritten at
    // once.
    huge.replace(frame + 5, 4, "\xfa\xfa\xfa\xfa");

    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "empty.jpg", "" },
        { "text.jpg", "this is not a picture\n" },
        { "truncated.jpg", jpeg.substr(0, jpeg.size() / 2) },
        { "truncated.png", png.substr(0, png.size() / 2) },
        { "huge.jpg", huge },
        { "vector.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>" },
        { "picture.xpm", "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};\n" },
    };
    // Memory is measured across all refused cases together, so decoding any single one of them in
    // full would show in the difference.
    long before = peakResidentKiB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file(c.name), c.contents);
        EXPECT_FALSE(Image::imageWithContentsOfFile(folder.file(c.name)));
    }
    // The limit is 64 MiB. A 64250 x 64250 picture is about 4.1 billion pixels, so even at one
    // byte per pixel decoding it would far exceed the limit.
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
    // A path that does not exist and a directory are refused in the same way as bad contents.
    EXPECT_FALSE(Image::imageWithContentsOfFile(folder.file("missing.jpg")));
    EXPECT_FALSE(Image::imageWithContentsOfFile(folder.path()));
    // An intact file from the same folder still loads, so the refusals above are not a blanket
    // failure.
    EXPECT_TRUE(Image::imageWithContentsOfFile(folder.file("whole.jpg")));
}

TEST(Image, DownscalingFiltersInsteadOfSampling)
{
    TemporaryFolder folder;
    // A one-pixel checkerboard comes out an even grey, not black or white, through the
    // file's scaled decode and through the context's own filter alike.
    writePng(folder.file("checker.png"), 256, 256, checker);
    auto image = Image::imageWithContentsOfFile(folder.file("checker.png"));
    ASSERT_TRUE(image);
    // 256 to 50 is a factor of 5.12, so each drawn pixel covers parts of several black and white
    // pixels. Sampling would give pure black or white; filtering gives grey near 127.5.
    auto fromFile = drawIntoBitmap(*image, 50, 50);

    // The same checkerboard is built directly in a bitmap so that drawBitmap tests the context's
    // own filter, without the file's scaled decode.
    auto board = BitmapImageRep::bitmapWithPixelsWide(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            reinterpret_cast<uint32_t*>(board->bitmapData() + y * board->bytesPerRow())[x]
                = checker(x, y).red ? 0xffffffff : 0xff000000;
    auto target = BitmapImageRep::bitmapWithPixelsWide(50, 50);
    auto context = GraphicsContext::graphicsContextWithBitmapImageRep(target);
    context->drawBitmap(*board, { { 0, 0 }, { 50, 50 } }, {}, CompositingOperation::Copy, 1.0);
    context->flushGraphics();

    for (auto* bitmap : { fromFile.get(), target.get() })
        for (int y = 0; y < 50; y += 7)
            for (int x = 0; x < 50; x += 7) {
                auto c = bitmap->colorAt(x, y);
                // Only green is checked, since the board is grey and all channels are equal. The
                // tolerance of 24 allows for filter ringing; every seventh pixel in each direction
                // is sampled.
                EXPECT_NEAR(c.green, 128, 24) << x << "," << y;
                EXPECT_EQ(c.alpha, 255);
            }
}

TEST(Image, CopyCarriesAlphaUnchanged)
{
    TemporaryFolder folder;
    // Left half transparent, right half half-transparent blue, drawn over opaque red.
    writePng(folder.file("alpha.png"), 40, 20, [](int x, int) {
        // Straight blue 255 at alpha 128 becomes 128 * 255 / 255 = 128 once premultiplied, which
        // is what the drawn bitmap holds.
        return x < 20 ? Rgba { 0, 0, 0, 0 } : Rgba { 0, 0, 255, 128 };
    });
    auto image = Image::imageWithContentsOfFile(folder.file("alpha.png"));
    ASSERT_TRUE(image);
    // The bitmap starts as opaque red, so any red showing afterwards would mean the image was
    // blended instead of copied.
    auto bitmap = drawIntoBitmap(*image, 40, 20, PremultipliedRgba { 255, 0, 0, 255 });
    // The transparent half replaces the red fill with fully transparent black instead of leaving
    // red visible.
    EXPECT_EQ(bitmap->colorAt(5, 10), (PremultipliedRgba { 0, 0, 0, 0 }));
    auto right = bitmap->colorAt(30, 10);
    EXPECT_EQ(right.red, 0);
    EXPECT_EQ(right.alpha, 128);
    // A tolerance of 1 allows for rounding when premultiplying 255 at alpha 128.
    EXPECT_NEAR(right.blue, 128, 1);
}

TEST(Image, LargeJpegDrawnSmallKeepsItsColours)
{
    TemporaryFolder folder;
    // Decoded at a reduced scale: the result must still be the picture, edge to edge.
    makeImage(folder.file("big.jpg"), "color=c=0x3366cc:s=4000x3000");
    auto image = Image::imageWithContentsOfFile(folder.file("big.jpg"));
    ASSERT_TRUE(image);
    // 4000 x 3000 drawn at 1000 x 750 is a quarter in each direction. Both corners and the centre
    // are checked so a shifted or shrunk decode would show at an edge.
    auto bitmap = drawIntoBitmap(*image, 1000, 750);
    // The tolerance of 6 per channel allows for JPEG's colour conversion of the flat colour.
    for (auto [x, y] : { std::pair { 0, 0 }, { 999, 749 }, { 500, 375 } }) {
        auto c = bitmap->colorAt(x, y);
        EXPECT_NEAR(c.red, 0x33, 6);
        EXPECT_NEAR(c.green, 0x66, 6);
        EXPECT_NEAR(c.blue, 0xcc, 6);
        EXPECT_EQ(c.alpha, 255);
    }
}

TEST(Image, GifIsReadUpToItsFirstFrameWhateverFollows)
{
    TemporaryFolder folder;
    // rate=10 for duration=2 gives about twenty frames, so there is data well past the first
    // frame.
    AnimatedGif gif = makeAnimatedGif(folder.path(), "testsrc2=size=64x48:rate=10:duration=2");
    // 13 bytes are the GIF signature (6) and the logical screen descriptor (7), so the first frame
    // ends after them.
    ASSERT_GT(gif.firstFrameEnd, 13u);
    // This keeps room for the case that drops the last byte, the GIF trailer, without cutting into
    // the first frame.
    ASSERT_LT(gif.firstFrameEnd, gif.contents.size() - 1);
    // 8 MiB of zeros stands in for a long run of data that never forms a frame or trailer. A
    // reader that loops on it would be stopped by the watchdog.
    std::string zeros(8 << 20, '\0');
    struct Case {
        const char* name;
        std::string contents;
        bool loads;
    } cases[] = {
        { "whole.gif", gif.contents, true },
        { "no-trailer.gif", gif.contents.substr(0, gif.contents.size() - 1), true },
        { "cut-in-frame-2.gif", gif.contents.substr(0, gif.firstFrameEnd + 40), true },
        { "cut-after-frame-1.gif", gif.contents.substr(0, gif.firstFrameEnd), true },
        { "frame-1-then-zeros.gif", gif.contents.substr(0, gif.firstFrameEnd) + zeros, true },
        { "cut-in-frame-1.gif", gif.contents.substr(0, gif.firstFrameEnd - 20), false },
        { "header-then-zeros.gif", gif.contents.substr(0, 13) + zeros, false },
    };
    // The first readable case, the whole file, sets the reference picture that every later
    // readable variant must match.
    std::shared_ptr<BitmapImageRep> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file(c.name), c.contents);
        // Each case gets its own 60-second limit, so a decoder that hangs on the zeros ends the
        // run with that case's name.
        withWatchdog(std::chrono::seconds(60), c.name, [&] {
            auto image = Image::imageWithContentsOfFile(folder.file(c.name));
            // The ASSERT returns from the lambda only, so a mismatch fails the case and moves on
            // to the next one.
            ASSERT_EQ(bool(image), c.loads);
            if (!image)
                return;
            auto bitmap = drawIntoBitmap(*image, 64, 48);
            if (!first)
                first = bitmap;
            // Every readable variant draws the same first frame.
            for (auto [x, y] : { std::pair { 5, 5 }, { 32, 24 }, { 60, 40 } })
                EXPECT_EQ(bitmap->colorAt(x, y), first->colorAt(x, y)) << x << "," << y;
        });
    }
}

namespace {

// GdkPixbuf's full decode of a file, premultiplied as the bitmap holds it.
PremultipliedRgba decodedByGdkPixbuf(GdkPixbuf* pixbuf, int x, int y)
{
    // The channel count is 3 or 4 depending on whether the pixbuf has alpha, so it is read rather
    // than fixed.
    const guint8* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf)
        + x * gdk_pixbuf_get_n_channels(pixbuf);
    // A file without alpha counts as opaque, and premultiplying by 255 then gives back each
    // channel unchanged.
    int a = gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255;
    // Premultiplies with rounding to nearest. For example, 200 at alpha 128 gives (25600 + 127) /
    // 255 = 100, the same as rounding 100.39.
    auto pre = [a](int c) { return static_cast<uint8_t>((c * a + 127) / 255); };
    return { pre(p[0]), pre(p[1]), pre(p[2]), static_cast<uint8_t>(a) };
}

} // namespace

TEST(Image, PngOfEveryKindDecodesAsGdkPixbufDecodesIt)
{
    TemporaryFolder folder;
    // Noise makes the encoder choose every row filter; the alpha varies across the picture.
    writePng(folder.file("rgba.png"), 256, 130, [](int x, int y) {
        // Multiplying and xor-ing x and y with wrapping unsigned arithmetic gives each pixel an
        // unrelated colour and alpha, with nothing for the encoder to predict.
        unsigned h = (x * 2654435761u) ^ (y * 40503u);
        return Rgba { int(h & 255), int((h >> 8) & 255), (x * 7 + y) & 255, (x + 3 * y) & 255 };
    });
    std::string source = "testsrc2=size=256x130,noise=alls=60:allf=t";
    // These ffmpeg pixel formats give RGB, palette, grey, 16-bit RGB and grey-with-alpha PNGs from
    // the same noisy source.
    for (const char* format : { "rgb24", "pal8", "gray", "rgb48be", "ya8" })
        makeImage(folder.file(std::string(format) + ".png"), source, std::string("-pix_fmt ") + format);
    for (const char* name : { "rgba.png", "rgb24.png", "pal8.png", "gray.png", "rgb48be.png", "ya8.png" }) {
        SCOPED_TRACE(name);
        auto image = Image::imageWithContentsOfFile(folder.file(name));
        ASSERT_TRUE(image);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(folder.file(name).c_str(), nullptr);
        ASSERT_TRUE(pixbuf);
        ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 256);
        ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 130);
        // Drawn at the file's own size, so no scaling enters. The count of differing pixels must
        // be exactly zero.
        auto bitmap = drawIntoBitmap(*image, 256, 130);
        int differing = 0;
        for (int y = 0; y < 130; ++y)
            for (int x = 0; x < 256; ++x)
                differing += bitmap->colorAt(x, y) != decodedByGdkPixbuf(pixbuf, x, y);
        EXPECT_EQ(differing, 0);
        g_object_unref(pixbuf);
    }
}

TEST(Image, PngReducedOnDecodeIsTheAreaAverage)
{
    TemporaryFolder folder;
    // 4 x 4 blocks of a random picture with random alpha: each pixel drawn at a quarter is
    // the alpha-weighted average of its block.
    auto color = [](int x, int y) {
        unsigned h = (x * 2654435761u) ^ (y * 97u + 12345u) * 2246822519u;
        return Rgba { int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255), int((h >> 24) & 255) };
    };
    writePng(folder.file("blocks.png"), 64, 32, color);
    auto image = Image::imageWithContentsOfFile(folder.file("blocks.png"));
    ASSERT_TRUE(image);
    // 64 x 32 drawn at 16 x 8 makes each drawn pixel the reduction of one 4 x 4 block.
    auto bitmap = drawIntoBitmap(*image, 16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            double r = 0, a = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    Rgba c = color(4 * x + i, 4 * y + j);
                    // Red is summed premultiplied, weighted by its own alpha, because the bitmap
                    // holds premultiplied colour. For example, sixteen pixels of red 255 at alpha
                    // 128 give 16 * 128 / 16 = 128.
                    r += c.red * c.alpha / 255.0;
                    a += c.alpha;
                }
            auto drawn = bitmap->colorAt(x, y);
            // Each expected value is the block's sum divided by its 16 pixels, within 1 for
            // rounding.
            EXPECT_NEAR(drawn.red, r / 16, 1) << x << "," << y;
            EXPECT_NEAR(drawn.alpha, a / 16, 1) << x << "," << y;
        }
}

TEST(Image, DamagedPngDataFailsToDrawInsteadOfDrawingGrey)
{
    TemporaryFolder folder;
    writePng(folder.file("whole.png"), 64, 64, checker);
    std::string png = readFile(folder.file("whole.png"));
    // The offset is that of the chunk type. The chunk's data starts four bytes later, so the
    // flipped byte lies inside the compressed data.
    size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    png[idat + 10] = static_cast<char>(png[idat + 10] ^ 0x55); // the chunk's CRC no longer matches
    writeFile(folder.file("damaged.png"), png);
    auto image = Image::imageWithContentsOfFile(folder.file("damaged.png"));
    // The header is intact, so loading succeeds. The damage can only show when the pixel data is
    // decoded during drawing.
    ASSERT_TRUE(image);
    // Drawing must throw rather than return a bitmap filled with what could be read.
    EXPECT_THROW(drawIntoBitmap(*image, 16, 16), Exception);
}

TEST(Image, JpegDrawnSmallIsWhatGdkPixbufDecodesAtThatScale)
{
    TemporaryFolder folder;
    std::string source = "testsrc2=size=800x600,noise=alls=30:allf=t";
    makeImage(folder.file("yuv420.jpg"), source, "-pix_fmt yuvj420p");
    makeImage(folder.file("yuv444.jpg"), source, "-pix_fmt yuvj444p");
    makeImage(folder.file("gray.jpg"), source, "-pix_fmt gray");
    // The three files share one source and differ in chroma subsampling: 4:2:0, 4:4:4 and grey
    // only.
    for (const char* name : { "yuv420.jpg", "yuv444.jpg", "gray.jpg" })
        for (auto [width, height] : { std::pair { 800, 600 }, { 400, 300 }, { 200, 150 }, { 100, 75 } }) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
            auto image = Image::imageWithContentsOfFile(folder.file(name));
            ASSERT_TRUE(image);
            // Sizes of 1, 1/2, 1/4 and 1/8 of 800 x 600 divide evenly, and the aspect ratio is not
            // preserved, so GdkPixbuf produces exactly the requested size.
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(folder.file(name).c_str(), width, height, false, nullptr);
            ASSERT_TRUE(pixbuf);
            // The image is loaded again for each size, so every drawing starts from a freshly
            // loaded file.
            auto bitmap = drawIntoBitmap(*image, width, height);
            int differing = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    differing += bitmap->colorAt(x, y) != decodedByGdkPixbuf(pixbuf, x, y);
            // Every pixel must equal GdkPixbuf's decode at that scale, with none allowed to
            // differ.
            EXPECT_EQ(differing, 0);
            g_object_unref(pixbuf);
        }
}
