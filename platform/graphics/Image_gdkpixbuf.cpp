#include "platform/graphics/Image.h"

#include "platform/Services.h"
#include "platform/foundation/Exception.h"
#include "platform/glib/GUniquePtr.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/ImageFileHeader.h"
#include "platform/graphics/ScaledDecode.h"

#include <algorithm>
#include <cmath>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <vector>

namespace platform {

namespace {

// No raster file within the pixel limit needs more; a larger one is not read.
constexpr int64_t maximumFileSize = int64_t { 1 } << 30;

bool exceedsLimit(int width, int height)
{
    return static_cast<int64_t>(width) * height > Image::maximumPixels;
}

// Bytes go to a loader in blocks. Until the header is read, small ones, so that reading a
// header reads little more. Then large ones: GdkPixbuf's GIF loader does work in
// proportion to what it holds on each write, and also more than in proportion to one
// write's length; about 1 MiB took the least time (a 3000 x 2000 frame of 5 MB: 0.7 s,
// against 3.5 s in 64 KiB blocks or in one write).
constexpr size_t headerBlockSize = 64 * 1024;
constexpr size_t loaderBlockSize = 1024 * 1024;

// Drives a loader over a file's bytes. In `size-prepared` (header read, no pixel buffer
// yet) `decide(width, height)` answers the size to decode at; 0 x 0 stops the loader
// there and no more bytes are written. A GIF loader sees the first frame alone, followed
// by a trailer: that frame is all that is drawn, and its work is then bounded by it.
class PixbufLoad {
public:
    template<class Decide>
    PixbufLoad(image_file::Format format, const ByteSource& bytes, Decide decide)
    {
        GError* raw = nullptr;
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(image_file::loaderName(format), &raw));
        if (!loader) {
            error_.reset(raw);
            return;
        }
        struct Context {
            PixbufLoad* self;
            Decide* decide;
        } context { this, &decide };
        auto sizePrepared = +[](GdkPixbufLoader* loader, int width, int height, gpointer data) {
            auto* context = static_cast<Context*>(data);
            context->self->headerWidth_ = width;
            context->self->headerHeight_ = height;
            auto [w, h] = (*context->decide)(width, height);
            context->self->stopped_ = w == 0 || h == 0;
            if (w != width || h != height)
                gdk_pixbuf_loader_set_size(loader, w, h);
        };
        g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &context);
        static constexpr uint8_t gifTrailer[] = { 0x3b };
        std::span<const uint8_t> trailer;
        size_t end = bytes.size();
        if (format == image_file::Format::Gif) {
            if (auto frameEnd = image_file::gifFirstFrameEnd(bytes)) {
                end = *frameEnd;
                trailer = gifTrailer;
            }
        }
        bool ok = write(loader.get(), bytes, end, &raw);
        if (ok && !trailer.empty() && !stopped_)
            ok = gdk_pixbuf_loader_write(loader.get(), trailer.data(), trailer.size(), &raw);
        if (!ok)
            error_.reset(raw);
        // Close even after a failed write so the loader lets go of its module state.
        raw = nullptr;
        bool closed = gdk_pixbuf_loader_close(loader.get(), ok && !stopped_ ? &raw : nullptr);
        if (ok && !stopped_ && !closed)
            error_.reset(raw);
        if (ok && !stopped_ && closed) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
                pixbuf_.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
        }
        g_signal_handlers_disconnect_by_data(loader.get(), &context);
    }

    int headerWidth() const { return headerWidth_; }
    int headerHeight() const { return headerHeight_; }
    GdkPixbuf* pixbuf() const { return pixbuf_.get(); }
    std::string errorMessage() const { return error_ ? error_->message : "no image"; }

private:
    // The first `end` bytes, block by block, until the loader stops.
    bool write(GdkPixbufLoader* loader, const ByteSource& bytes, size_t end, GError** error)
    {
        std::vector<uint8_t> block;
        for (size_t at = 0; at < end && !stopped_;) {
            size_t blockSize = headerWidth_ > 0 ? loaderBlockSize : headerBlockSize;
            block.resize(std::min(blockSize, end - at));
            if (!bytes.read(at, block)) {
                g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "the file could not be read");
                return false;
            }
            if (!gdk_pixbuf_loader_write(loader, block.data(), block.size(), error))
                return false;
            at += block.size();
        }
        return true;
    }

    int headerWidth_ = 0;
    int headerHeight_ = 0;
    bool stopped_ = false;
    GObjectPtr<GdkPixbuf> pixbuf_;
    GUniquePtr<GError> error_;
};

// GdkPixbuf's straight RGB(A) bytes into the bitmap's premultiplied words.
std::shared_ptr<BitmapImageRep> bitmapFromPixbuf(GdkPixbuf* pixbuf)
{
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3))
        return nullptr;
    auto bitmap = BitmapImageRep::bitmapWithPixelsWide(width, height);
    if (!bitmap)
        return nullptr;
    const uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
    int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * rowstride;
        auto* out = reinterpret_cast<uint32_t*>(bitmap->bitmapData() + y * bitmap->bytesPerRow());
        for (int x = 0; x < width; ++x, in += channels) {
            uint32_t a = alpha ? in[3] : 255;
            using scaled_decode::premultiply;
            out[x] = (a << 24) | (premultiply(in[0], a) << 16) | (premultiply(in[1], a) << 8) | premultiply(in[2], a);
        }
    }
    return bitmap;
}

class FileImageRep final : public ImageRep {
public:
    FileImageRep(int64_t pixelsWide, int64_t pixelsHigh, Size size)
        : pixelsWide_(pixelsWide)
        , pixelsHigh_(pixelsHigh)
        , size_(size)
    {
    }
    int64_t pixelsWide() const override { return pixelsWide_; }
    int64_t pixelsHigh() const override { return pixelsHigh_; }
    Size size() const override { return size_; }

private:
    int64_t pixelsWide_;
    int64_t pixelsHigh_;
    Size size_;
};

// An image file, kept open and read in parts where needed (a mapping would fault if the
// file shrank); pixels are decoded only when it is drawn, at the size drawn.
class FileImage final : public Image {
public:
    FileImage(std::unique_ptr<FileByteSource> file, image_file::Format format, std::shared_ptr<const FileImageRep> rep)
        : file_(std::move(file))
        , format_(format)
        , rep_(std::move(rep))
    {
    }

    std::vector<std::shared_ptr<const ImageRep>> representations() const override { return { rep_ }; }
    Size size() const override { return rep_->size(); }

    void drawInRect(Rect destination, Rect from, CompositingOperation operation, double fraction) override
    {
        auto context = GraphicsContext::currentContext();
        if (!context)
            return;
        int width = static_cast<int>(rep_->pixelsWide());
        int height = static_cast<int>(rep_->pixelsHigh());
        bool whole = !(from.size.width > 0) || !(from.size.height > 0);
        // Only a whole image can be decoded straight at the size drawn.
        int wantedWidth = width, wantedHeight = height;
        if (whole) {
            Size device = context->convertSizeToDevice(destination.size);
            wantedWidth = std::clamp(static_cast<int>(std::lround(std::min<double>(device.width, width))), 1, width);
            wantedHeight = std::clamp(static_cast<int>(std::lround(std::min<double>(device.height, height))), 1, height);
        }
        if (whole && drawReducedOnDecode(*context, destination, operation, fraction, wantedWidth, wantedHeight))
            return;
        PixbufLoad load(format_, *file_, [&](int w, int h) {
            if (exceedsLimit(w, h) || w != width || h != height)
                return std::pair { 0, 0 };
            return std::pair { wantedWidth, wantedHeight };
        });
        std::shared_ptr<BitmapImageRep> decoded = load.pixbuf() ? bitmapFromPixbuf(load.pixbuf()) : nullptr;
        if (!decoded)
            throw Exception("could not decode image: " + load.errorMessage());
        Rect source;
        if (!whole) {
            double sx = decoded->pixelsWide() / rep_->size().width, sy = decoded->pixelsHigh() / rep_->size().height;
            source = { { from.origin.x * sx, from.origin.y * sy }, { from.size.width * sx, from.size.height * sy } };
        }
        context->drawBitmap(*decoded, destination, source, operation, fraction);
    }

private:
    // JPEG and PNG are decoded reduced, straight into the context's bitmap where the
    // result covers it one to one; false where that decoder cannot read the file.
    bool drawReducedOnDecode(GraphicsContext& context, Rect destination, CompositingOperation operation,
        double fraction, int wantedWidth, int wantedHeight)
    {
        if (format_ != image_file::Format::Jpeg && format_ != image_file::Format::Png)
            return false;
        auto into = context.bitmapReplacedWholeBy(destination, operation, fraction);
        auto decoded = format_ == image_file::Format::Jpeg
            ? scaled_decode::decodeJpeg(*file_, wantedWidth, wantedHeight, into)
            : scaled_decode::decodePng(*file_, wantedWidth, wantedHeight, into);
        if (!decoded)
            return false;
        if (decoded->bitmap != into)
            context.drawBitmap(*decoded->bitmap, destination, { { 0, 0 }, decoded->extent }, operation, fraction);
        return true;
    }

    std::unique_ptr<FileByteSource> file_;
    image_file::Format format_;
    std::shared_ptr<const FileImageRep> rep_;
};

} // namespace

std::shared_ptr<Image> ImageFactory::imageWithContentsOfFile(const std::string& path)
{
    auto file = path.empty() ? nullptr : FileByteSource::open(path);
    if (!file || file->size() > static_cast<uint64_t>(maximumFileSize))
        return nullptr;
    const ByteSource& bytes = *file;
    auto format = image_file::sniffFormat(bytes);
    if (!format || !image_file::isComplete(*format, bytes))
        return nullptr;
    int width = 0, height = 0;
    if (*format == image_file::Format::Jpeg || *format == image_file::Format::Png) {
        // The decoder that draws these reads their header.
        auto size = *format == image_file::Format::Jpeg ? scaled_decode::jpegHeaderSize(bytes)
                                                         : scaled_decode::pngHeaderSize(bytes);
        if (size)
            width = size->width, height = size->height;
    } else {
        // Read the header only: 0 x 0 stops every loader before it makes a pixel buffer.
        PixbufLoad probe(*format, bytes, [](int, int) { return std::pair { 0, 0 }; });
        width = probe.headerWidth(), height = probe.headerHeight();
    }
    if (width < 1 || height < 1 || exceedsLimit(width, height))
        return nullptr;
    Size points { static_cast<double>(width), static_cast<double>(height) };
    if (auto dpi = image_file::resolution(*format, bytes))
        points = { width * 72.0 / dpi->xDotsPerInch, height * 72.0 / dpi->yDotsPerInch };
    return std::make_shared<FileImage>(std::move(file), *format, std::make_shared<FileImageRep>(width, height, points));
}

ImageFactory& ImageFactory::shared()
{
    if (auto installed = services::get<ImageFactory>())
        return *installed;
    static ImageFactory real;
    return real;
}

std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path)
{
    return ImageFactory::shared().imageWithContentsOfFile(path);
}

} // namespace platform
