/*
 * Exercises the media module's compress call. It loads an image from a location, scales it to fit
 * optional bounds, draws it into a bitmap and writes a JPEG thumbnail to a fresh temporary file.
 * Tests swap in services through ScopedService, such as a recording or faulty JPEG encoder or a
 * fake image factory with scripted pixel sizes and draw behaviour. The real services come back
 * when the scope ends. Fixture helpers build sample images once per program, check a thumbnail's
 * format and pixel size, and check that rejections carry the expected text and leave no temporary
 * file.
 */
#include "MediaModuleTesting.h"

#include "ImageFixtures.h"
#include "PngFixtures.h"
#include "platform/Services.h"
#include "platform/foundation/Exception.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/JpegEncoder.h"
#include "platform/testing/FakeImage.h"
#include "platform/testing/FaultyJpegEncoder.h"

#include <cmath>
#include <thread>

using namespace velmarin::testing;
using platform::services::ScopedService;
using platform::testing::FakeImage;
using platform::testing::FakeImageFactory;

namespace {

// The real encoder, remembering the compression factor it was given.
class RecordingJpegEncoder final : public platform::JpegEncoder {
public:
    // Records the factor, then uses the base encoder, so the output is a real JPEG that still
    // decodes.
    std::optional<platform::Data> encode(const platform::BitmapImageRep& bitmap, double factor) override
    {
        factor_ = factor;
        return JpegEncoder::encode(bitmap, factor);
    }
    double factor() const { return factor_; }

private:
    // Atomic because encode runs on the method queue while factor() is read on the test thread; -1
    // means encode was never called.
    std::atomic<double> factor_ { -1 };
};

// NaN and infinity are fed in as bounds and as quality.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class Compress : public MediaModuleTest {
protected:
    // The image file of a test, made once for the program.
    static std::string sample(const std::string& name, const std::string& source, const std::string& extra = "")
    {
        // A function-local static, made once per program and shared by every test. Files are made
        // on first request and reused after that, so each name must always be paired with the same
        // source.
        static TemporaryFolder samples;
        std::string path = samples.file(name);
        if (!std::filesystem::exists(path))
            makeImage(path, source, extra);
        return path;
    }

    // Resolves, and the JPEG it wrote has this pixel size.
    void expectJpeg(const host::testing::RecordingPromise& promise, int width, int height)
    {
        // If the call rejected, the rejection text goes into the failure message.
        ASSERT_TRUE(promise.value()) << rejectionOf(promise);
        // pathOf turns the resolved location into a file path before the JPEG is inspected.
        auto info = imageInfo(pathOf(promise.value()->asString()));
        EXPECT_EQ(info.format, "jpeg");
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
    }

    // Calls that reject leave nothing behind.
    void expectRejection(const host::testing::RecordingPromise& promise, const std::string& expected)
    {
        EXPECT_EQ(rejectionOf(promise), expected);
        if (auto rejection = promise.rejection()) {
            // Rejections from compress carry no error object.
            EXPECT_FALSE(rejection->error);
        }
        // Checks that no temporary file is left behind, so callers clear any files made by earlier
        // cases first.
        EXPECT_TRUE(temporaryFiles().empty());
    }
};

TEST_F(Compress, ScalesDownToFitTheBoundsNeverUp)
{
    std::string photo = sample("photo.jpg", "color=c=0x808040:s=4000x3000");
    std::string small = sample("five.png", "color=c=red:s=5x5");
    std::string strip = sample("strip.png", "color=c=red:s=4000x3");
    struct Case {
        std::string path;
        double maxWidth, maxHeight;
        int width, height;
    } cases[] = {
        { photo, 1000, 1000, 1000, 750 },
        { photo, 1000, 0, 1000, 750 },
        { photo, 0, 1500, 2000, 1500 },
        { photo, 8000, 8000, 4000, 3000 },
        { photo, inf, 500, 667, 500 },
        { photo, inf, inf, 4000, 3000 },
        { photo, 0, 0, 4000, 3000 },
        { photo, -5, -1, 4000, 3000 },
        { photo, nan, nan, 4000, 3000 },
        { small, 2.5, 0, 3, 3 }, // 2.5 rounds away from zero
        { strip, 400, 0, 400, 1 }, // 0.3 rounds to 0, then the one-pixel minimum
    };
    for (const auto& c : cases) {
        // testing::Message is used so the numbers can be streamed into the trace text.
        SCOPED_TRACE(testing::Message() << c.path << " " << c.maxWidth << " x " << c.maxHeight);
        expectJpeg(compress(c.path, c.maxWidth, c.maxHeight, 0.5), c.width, c.height);
    }
}

// Quality becomes the encoder factor, clamped to the range 0.1 to 1.0. Zero, negative numbers and
// NaN give 0.1, and values above 1 or infinity give 1.0.
TEST_F(Compress, QualityIsClampedIntoItsRange)
{
    auto encoder = std::make_shared<RecordingJpegEncoder>();
    // Installs the recording encoder for this scope only.
    ScopedService<platform::JpegEncoder> installed(encoder);
    std::string image = sample("quality.png", "color=c=blue:s=8x8");
    struct Case {
        double quality, factor;
    } cases[] = { { 0.75, 0.75 }, { 0, 0.1 }, { -2, 0.1 }, { nan, 0.1 }, { 1.5, 1.0 }, { inf, 1.0 }, { 1.0, 1.0 } };
    for (auto c : cases) {
        expectJpeg(compress(image, 0, 0, c.quality), 8, 8);
        EXPECT_EQ(encoder->factor(), c.factor) << c.quality;
    }
}

TEST_F(Compress, LocationRules)
{
    std::string spaced = input.file("with space.png");
    // The file on disk is literally named "100%25.png".
    std::string percent = input.file("100%25.png");
    makeImage(spaced, "color=c=red:s=6x4");
    makeImage(percent, "color=c=red:s=6x4");
    std::string spacedEscaped = input.path() + "/with%20space.png";
    struct Case {
        std::optional<std::string> uri;
        bool loads;
    } cases[] = {
        { "file://" + spacedEscaped, true }, // percent-escapes decoded
        { "file://" + spaced, true }, // no valid URL: the rest taken as written
        { percent, true }, // a plain path keeps its percent signs
        { "file://" + percent, false }, // ...which a URL decodes to "100%.png"
        { "FILE://" + spaced, false },
        { "http://localhost/with%20space.png", false },
        { std::nullopt, false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.value_or("<missing>"));
        auto promise = compress(c.uri, 0, 0, 0.5);
        if (c.loads)
            expectJpeg(promise, 6, 4);
        else
            expectRejection(promise, "NO_IMAGE: could not load image");
        // Cleared each case so expectRejection's empty-folder check sees only this case's files.
        removeTemporaryFiles();
    }
}

// The pixel size is the largest width and the largest height over all representations. If either
// is not positive, the rounded point size replaces both. If a side is still 0 or NaN, compress
// rejects with NO_SIZE. For example, reps 30x5, 10x40 and -7x0 give 30x40.
TEST_F(Compress, PixelSizeFromRepresentationsWithPointSizeFallBack)
{
    auto factory = std::make_shared<FakeImageFactory>();
    ScopedService<platform::ImageFactory> installed(factory);
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> reps;
        platform::Size points;
        int width, height; // 0: "NO_SIZE"
    } cases[] = {
        { "maxima from different reps", { { 30, 5 }, { 10, 40 }, { -7, 0 } }, { 1, 1 }, 30, 40 },
        { "no reps", {}, { 10.5, 20.4 }, 11, 20 },
        { "reps without size", { { 0, 0 } }, { 7, 9 }, 7, 9 },
        { "one side missing replaces both", { { 50, 0 } }, { 7, 9 }, 7, 9 },
        { "zero point size", { { 0, 0 } }, { 0, 9 }, 0, 0 },
        { "point size rounds to 0", {}, { 0.4, 9 }, 0, 0 },
        { "point size not a number", {}, { nan, 9 }, 0, 0 },
        { "negative reps only", { { -3, -3 } }, { 0, 0 }, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = input.file(c.name);
        // The factory maps the path to the fake, so no file has to exist there.
        factory->add(path, std::make_shared<FakeImage>(c.reps, c.points));
        auto promise = compress(path, 0, 0, 0.5);
        if (c.width)
            expectJpeg(promise, c.width, c.height);
        else
            expectRejection(promise, "NO_SIZE: image has no size");
        removeTemporaryFiles();
    }
}

TEST_F(Compress, HighResolutionFileKeepsItsPixelSize)
{
    // 2000 x 1000 pixels at 144 dpi is 1000 x 500 points; the pixels count.
    expectJpeg(compress(sample("retina.png", "color=c=red:s=2000x1000", "-dpi 144"), 0, 0, 0.5), 2000, 1000);
}

TEST_F(Compress, DrawsTheWholeImageWithCopyAndNoBackground)
{
    auto factory = std::make_shared<FakeImageFactory>();
    ScopedService<platform::ImageFactory> installed(factory);
    // Left half transparent, right half opaque white: the JPEG shows black where nothing
    // was drawn, so no background was filled in before the copy.
    auto content = platform::BitmapImageRep::bitmapWithPixelsWide(20, 10);
    // Rows are addressed by bytesPerRow, which may be more than 20 × 4 bytes.
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x)
            reinterpret_cast<uint32_t*>(content->bitmapData() + y * content->bytesPerRow())[x] = 0xffffffff;
    auto image = std::make_shared<FakeImage>(std::vector<std::pair<int64_t, int64_t>> { { 200, 100 } },
        platform::Size { 200, 100 });
    image->setContent(content);
    factory->add(input.file("alpha.png"), image);

    // A width bound of 100 halves the 200x100 fake, so the draw must cover the whole 100x50
    // bitmap.
    auto promise = compress(input.file("alpha.png"), 100, 0, 1.0);
    expectJpeg(promise, 100, 50);
    EXPECT_EQ(image->lastDestination(), (platform::Rect { { 0, 0 }, { 100, 50 } }));
    EXPECT_EQ(image->lastOperation(), platform::CompositingOperation::Copy);
    std::string jpeg = pathOf(promise.value()->asString());
    // x=20 lies in the left half and x=80 in the right. The margins of 16 and 240 leave room for
    // JPEG rounding.
    EXPECT_LT(pixelOfFile(jpeg, 20, 25).green, 16);
    EXPECT_GT(pixelOfFile(jpeg, 80, 25).green, 240);
}

// Two calls with the same input must give different "thumb-" files under the output folder, and
// they must settle off the test thread.
TEST_F(Compress, ResolvesWithAFileLocationOfAFreshNameOnTheMethodQueue)
{
    std::string image = sample("twice.png", "color=c=red:s=6x4");
    auto first = compress(image, 0, 0, 0.5);
    auto second = compress(image, 0, 0, 0.5);
    ASSERT_TRUE(first.value() && second.value());
    EXPECT_TRUE(isThumbnailLocation(first.value()->asString(), output.path(), "thumb-")) << first.value()->asString();
    EXPECT_NE(first.value()->asString(), second.value()->asString());
    EXPECT_EQ(temporaryFiles().size(), 2u);
    EXPECT_NE(first.thread(), std::this_thread::get_id());
}

TEST_F(Compress, FailuresRejectAndLeaveNoFile)
{
    std::string image = sample("fail.png", "color=c=red:s=6x4");
    {
        ScopedService<platform::JpegEncoder> encoder(
            std::make_shared<platform::testing::FaultyJpegEncoder>(platform::testing::FaultyJpegEncoder::Fault::NoData));
        expectRejection(compress(image, 0, 0, 0.5), "ENCODE: jpeg encode failed");
    }
    // An encoder that raises gives THUMB_ERR with its reason, or "thumbnail failed" when it gives
    // no reason.
    for (auto [reason, expected] : { std::pair<std::optional<std::string>, std::string> { "encoder blew up", "THUMB_ERR: encoder blew up" },
             { std::nullopt, "THUMB_ERR: thumbnail failed" } }) {
        ScopedService<platform::JpegEncoder> encoder(std::make_shared<platform::testing::FaultyJpegEncoder>(
            platform::testing::FaultyJpegEncoder::Fault::Raise, reason));
        expectRejection(compress(image, 0, 0, 0.5), expected);
    }
    {
        // An image too large for any bitmap gives none, and so no data to write.
        auto factory = std::make_shared<FakeImageFactory>();
        ScopedService<platform::ImageFactory> installed(factory);
        // A width of 2^40 pixels leaves no bitmap to draw into.
        factory->add("/huge", std::make_shared<FakeImage>(std::vector<std::pair<int64_t, int64_t>> { { int64_t { 1 } << 40, 10 } }, platform::Size {}));
        expectRejection(compress("/huge", 0, 0, 0.5), "ENCODE: jpeg encode failed");
    }
    // With TMPDIR pointing at a folder that doesn't exist, the thumbnail can't be written.
    setenv("TMPDIR", output.file("missing").c_str(), 1);
    expectRejection(compress(image, 0, 0, 0.5), "WRITE: could not write thumbnail");
}

// When the draw raises, the rejection carries its reason, and afterwards no graphics context is
// left current.
TEST_F(Compress, ExceptionWhileDrawingRejectsAndRestoresTheGraphicsState)
{
    auto factory = std::make_shared<FakeImageFactory>();
    ScopedService<platform::ImageFactory> installed(factory);
    for (auto [reason, expected] : { std::pair<std::optional<std::string>, std::string> { "draw failed", "THUMB_ERR: draw failed" },
             { std::nullopt, "THUMB_ERR: thumbnail failed" } }) {
        auto image = std::make_shared<FakeImage>(std::vector<std::pair<int64_t, int64_t>> { { 4, 4 } }, platform::Size { 4, 4 });
        image->throwOnDraw(reason);
        factory->add("/raises", image);
        expectRejection(compress("/raises", 0, 0, 0.5), expected);
        bool contextLeft = true;
        // The check runs on the method queue, where compress drew.
        host::testing::onMethodQueue([&] { contextLeft = platform::GraphicsContext::currentContext() != nullptr; });
        EXPECT_FALSE(contextLeft);
    }
}

TEST_F(Compress, BadImageFilesRejectWithNoImage)
{
    // Real files are made first, then cut or altered below to build the damaged cases.
    std::string jpeg = readFile(sample("bad-source.jpg", "testsrc2=size=320x240"));
    std::string png = readFile(sample("bad-source.png", "testsrc2=size=320x240"));
    std::string huge = readFile(sample("bad-tiny.jpg", "color=c=blue:s=16x16"));
    huge.replace(huge.find("\xff\xc0") + 5, 4, "\xfa\xfa\xfa\xfa"); // claims 64250 x 64250
    std::string webp = readFile(sample("bad-source.webp", "testsrc2=size=320x240"));
    // firstFrameEnd is where the first frame ends within the GIF's bytes.
    AnimatedGif gif = makeAnimatedGif(input.path(), "testsrc2=size=64x48:rate=10:duration=2");
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "truncated.jpg", jpeg.substr(0, jpeg.size() * 2 / 3) },
        { "truncated.png", png.substr(0, png.size() * 2 / 3) },
        { "empty.jpg", "" },
        { "text.jpg", "not a picture at all\n" },
        { "huge.jpg", huge },
        { "truncated.webp", webp.substr(0, webp.size() * 2 / 3) },
        { "cut-in-frame-1.gif", gif.contents.substr(0, gif.firstFrameEnd - 20) },
        { "header-then-zeros.gif", gif.contents.substr(0, 13) + std::string(8 << 20, '\0') },
        { "claims-10000x10000.png", pngFile({ { "IHDR", pngHeaderChunk({ 2, false }, 10000, 10000) },
                                        { "IDAT", zlibCompressed(std::string(30001, '\0')) }, { "IEND", "" } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(input.file(c.name), c.contents);
        // Each case must reject within 60 seconds, so a decoder that hangs on damaged data fails
        // the case.
        withWatchdog(std::chrono::seconds(60), c.name, [&] {
            expectRejection(compress(input.file(c.name), 100, 100, 0.5), "NO_IMAGE: could not load image");
        });
    }
}

// Damaged image data must reject with THUMB_ERR rather than thumbnail with missing rows filled in.
// One case flips a bit in the stream's last byte; the other holds only 3 of the 64 rows.
TEST_F(Compress, DamagedPngDataRejectsInsteadOfMakingAGreyThumbnail)
{
    PngKind rgba { 6, false };
    std::string rows = pngScanlines(rgba, 64, 64), stream = zlibCompressed(rows);
    std::string badChecksum = stream;
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x20);
    struct Case {
        const char* name;
        std::string imageData;
    } cases[] = {
        { "3-of-64-rows.png", zlibCompressed(rows.substr(0, rows.size() * 3 / 64)) },
        { "bad-adler.png", badChecksum },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(input.file(c.name), pngFile({ { "IHDR", pngHeaderChunk(rgba, 64, 64) }, { "IDAT", c.imageData }, { "IEND", "" } }));
        expectRejection(compress(input.file(c.name), 32, 32, 0.5),
            "THUMB_ERR: could not decode image: the PNG data is damaged or ends early");
    }
}

TEST_F(Compress, GifWithAWholeFirstFrameIsCompressed)
{
    AnimatedGif gif = makeAnimatedGif(input.path(), "testsrc2=size=64x48:rate=10:duration=2");
    // The first frame must end past the 13 bytes that the header-then-zeros case keeps.
    ASSERT_GT(gif.firstFrameEnd, 13u);
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "no-trailer.gif", gif.contents.substr(0, gif.contents.size() - 1) },
        { "cut-in-frame-2.gif", gif.contents.substr(0, gif.firstFrameEnd + 40) },
        { "frame-1-then-zeros.gif", gif.contents.substr(0, gif.firstFrameEnd) + std::string(8 << 20, '\0') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(input.file(c.name), c.contents);
        // A 64x48 image bounded to width 32 scales by one half, giving 32x24. A whole first frame
        // is enough, whatever follows it.
        withWatchdog(std::chrono::seconds(60), c.name, [&] { expectJpeg(compress(input.file(c.name), 32, 0, 0.5), 32, 24); });
    }
}

} // namespace
