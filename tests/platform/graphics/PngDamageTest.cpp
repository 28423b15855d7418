// PNG files damaged in one place at a time: each way a PNG is decoded (the fast reader of
// RGB(A) rows, libspng for the other kinds, interlaced files) refuses the file instead of
// drawing what it could read.
#include "platform/graphics/Image.h"

#include "ImageFixtures.h"
#include "PngFixtures.h"
#include "platform/foundation/Exception.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/GraphicsContext.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace velmarin::testing;

namespace {

constexpr int side = 64;

std::shared_ptr<BitmapImageRep> draw(Image& image, int width, int height)
{
    auto bitmap = BitmapImageRep::bitmapWithPixelsWide(width, height);
    GraphicsContext::saveGraphicsState();
    auto context = GraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    GraphicsContext::setCurrentContext(context);
    try {
        image.drawInRect({ { 0, 0 }, { double(width), double(height) } }, {}, CompositingOperation::Copy, 1.0);
    } catch (...) {
        GraphicsContext::restoreGraphicsState();
        throw;
    }
    context->flushGraphics();
    GraphicsContext::restoreGraphicsState();
    return bitmap;
}

struct Kind {
    const char* name;
    PngKind png;
};
const Kind kinds[] = {
    { "RGBA", { 6, false } },
    { "RGB", { 2, false } },
    { "grey", { 0, false } },
    { "interlaced RGB", { 2, true } },
};

std::string fileOf(const Kind& kind, std::vector<PngChunk> data, uint32_t width = side, uint32_t height = side)
{
    data.insert(data.begin(), PngChunk { "IHDR", pngHeaderChunk(kind.png, width, height) });
    data.push_back({ "IEND", "" });
    return pngFile(data);
}

} // namespace

TEST(PngDamage, ImageDataThatIsDamagedOrEndsEarlyIsRefusedByEveryDecoder)
{
    TemporaryFolder folder;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::string rows = pngScanlines(kind.png, side, side);
        std::string stream = zlibCompressed(rows);
        // The zlib checksum in a chunk of its own after the one that completes the rows.
        std::string body = stream.substr(0, stream.size() - 4), checksum = stream.substr(stream.size() - 4);
        std::string badChecksum = stream;
        badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x20);

        std::string intact = folder.write("intact.png", fileOf(kind, { { "IDAT", body }, { "IDAT", checksum } }));
        auto image = Image::imageWithContentsOfFile(intact);
        ASSERT_TRUE(image);
        auto bitmap = draw(*image, side, side);
        for (int y = 0; y < side; y += 7)
            for (int x = 0; x < side; x += 5) {
                int grey = pngNoiseSample(x, y, 0);
                bool colour = kind.png.colourType != 0;
                auto drawn = bitmap->colorAt(x, y);
                ASSERT_EQ(drawn.red, grey) << x << "," << y;
                ASSERT_EQ(drawn.green, colour ? pngNoiseSample(x, y, 1) : grey) << x << "," << y;
                ASSERT_EQ(drawn.blue, colour ? pngNoiseSample(x, y, 2) : grey) << x << "," << y;
                ASSERT_EQ(drawn.alpha, 255);
            }

        struct Case {
            const char* name;
            std::vector<PngChunk> data;
        } cases[] = {
            { "CRC of the chunk that completes the rows", { { "IDAT", body, true }, { "IDAT", checksum } } },
            { "CRC of the chunk that holds only the checksum", { { "IDAT", body }, { "IDAT", checksum, true } } },
            { "bad Adler-32", { { "IDAT", badChecksum } } },
            { "no Adler-32", { { "IDAT", body } } },
            { "a whole stream of 3 rows in 64", { { "IDAT", zlibCompressed(rows.substr(0, rows.size() * 3 / 64)) } } },
            { "rows cut after a third", { { "IDAT", stream.substr(0, stream.size() / 3) } } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string path = folder.write("damaged.png", fileOf(kind, c.data));
            auto damaged = Image::imageWithContentsOfFile(path);
            if (!damaged)
                continue; // refused before decoding, as a file without its end is
            for (int size : { side, side / 4 })
                EXPECT_THROW(draw(*damaged, size, size), Exception) << "drawn at " << size;
        }
    }
}

TEST(PngDamage, HeaderClaimingMorePixelsThanTheDataCanHoldIsRefusedAtLoad)
{
    TemporaryFolder folder;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // About 70 bytes that claim 10000 x 10000 pixels: one row of zeros, compressed.
        std::string tiny = fileOf(kind, { { "IDAT", zlibCompressed(std::string(30001, '\0')) } }, 10000, 10000);
        EXPECT_LT(tiny.size(), 120u);
        EXPECT_FALSE(Image::imageWithContentsOfFile(folder.write("claims.png", tiny)));
    }
    // The same kind of picture compressed as far as zlib goes, with all its rows, loads.
    Kind rgb = kinds[1];
    std::string zeros(size_t { 2000 } * (1 + 2000 * 3), '\0');
    std::string whole = fileOf(rgb, { { "IDAT", zlibCompressed(zeros, 9) } }, 2000, 2000);
    EXPECT_TRUE(Image::imageWithContentsOfFile(folder.write("zeros.png", whole)));
}
