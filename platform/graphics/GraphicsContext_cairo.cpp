/*
 * Implements the graphics context with cairo, drawing straight into a bitmap's memory. A context
 * owns the bitmap, a cairo image surface wrapping that memory, and a cairo context on it, scaled
 * so points map to pixels. drawBitmap wraps each source bitmap the same way for the length of one
 * call. The current context and a stack of saved contexts live per thread, and saving pairs the
 * push with a cairo save so that restore brings back both.
 */
#include "platform/graphics/GraphicsContext.h"

#include "platform/graphics/CairoOwners.h"

#include <cairo.h>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// Wraps a bitmap's memory without copying it.
GUniquePtr<cairo_surface_t> surfaceForBitmap(const BitmapImageRep& bitmap)
{
    // The surface writes into the bitmap's own memory, so the bitmap has to stay alive and keep
    // its size while the surface exists.
    return GUniquePtr<cairo_surface_t>(cairo_image_surface_create_for_data(const_cast<uint8_t*>(bitmap.bitmapData()),
        CAIRO_FORMAT_ARGB32, static_cast<int>(bitmap.pixelsWide()), static_cast<int>(bitmap.pixelsHigh()),
        static_cast<int>(bitmap.bytesPerRow())));
}

struct ThreadGraphicsState {
    std::shared_ptr<GraphicsContext> current;
    std::vector<std::shared_ptr<GraphicsContext>> saved;
};

ThreadGraphicsState& threadState()
{
    // thread_local gives each thread its own current context and saved stack.
    thread_local ThreadGraphicsState state;
    return state;
}

} // namespace

// Members are destroyed in reverse order: the cairo context goes first, then the surface, and last
// the bitmap whose memory both use.
struct GraphicsContext::Impl {
    std::shared_ptr<BitmapImageRep> bitmap;
    GUniquePtr<cairo_surface_t> surface;
    GUniquePtr<cairo_t> cr;
};

GraphicsContext::GraphicsContext(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

GraphicsContext::~GraphicsContext() = default;

std::shared_ptr<GraphicsContext> GraphicsContext::graphicsContextWithBitmapImageRep(
    std::shared_ptr<BitmapImageRep> bitmap)
{
    if (!bitmap || !bitmap->bitmapData())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->surface = surfaceForBitmap(*bitmap);
    impl->cr = GUniquePtr<cairo_t>(cairo_create(impl->surface.get()));
    // A surface cairo could not make shows up as an error status on the context; returning drops
    // impl along with what it holds.
    if (cairo_status(impl->cr.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    Size points = bitmap->size();
    if (points.width > 0 && points.height > 0)
        cairo_scale(impl->cr.get(), bitmap->pixelsWide() / points.width, bitmap->pixelsHigh() / points.height);
    impl->bitmap = std::move(bitmap);
    return std::shared_ptr<GraphicsContext>(new GraphicsContext(std::move(impl)));
}

std::shared_ptr<GraphicsContext> GraphicsContext::currentContext()
{
    return threadState().current;
}

void GraphicsContext::setCurrentContext(std::shared_ptr<GraphicsContext> context)
{
    threadState().current = std::move(context);
}

void GraphicsContext::saveGraphicsState()
{
    auto& state = threadState();
    if (state.current)
        cairo_save(state.current->impl_->cr.get());
    // The current context is pushed even when null, so each save pairs with one restore; the cairo
    // save applies to the context current at that moment.
    state.saved.push_back(state.current);
}

void GraphicsContext::restoreGraphicsState()
{
    auto& state = threadState();
    // A restore with nothing saved is ignored.
    if (state.saved.empty())
        return;
    state.current = std::move(state.saved.back());
    state.saved.pop_back();
    // Matches the cairo_save made on this same context when it was saved.
    if (state.current)
        cairo_restore(state.current->impl_->cr.get());
}

void GraphicsContext::drawBitmap(const BitmapImageRep& source, Rect destination, Rect from,
    CompositingOperation operation, double fraction)
{
    if (!source.bitmapData() || !(destination.size.width > 0) || !(destination.size.height > 0))
        return;
    // A source rectangle that is empty or negative in either side means the whole source, in its
    // pixels.
    if (!(from.size.width > 0) || !(from.size.height > 0))
        from = { { 0, 0 }, { static_cast<double>(source.pixelsWide()), static_cast<double>(source.pixelsHigh()) } };
    cairo_t* cr = impl_->cr.get();
    GUniquePtr<cairo_surface_t> surface = surfaceForBitmap(source);
    cairo_save(cr);
    cairo_rectangle(cr, destination.origin.x, destination.origin.y, destination.size.width, destination.size.height);
    cairo_clip(cr);
    cairo_translate(cr, destination.origin.x, destination.origin.y);
    // After the translate, this maps source pixels onto the destination: 100 x 100 into 50 x 50
    // gives 0.5. The source offset below puts from's origin at the destination origin, and the
    // clip keeps drawing inside the destination.
    cairo_scale(cr, destination.size.width / from.size.width, destination.size.height / from.size.height);
    cairo_set_source_surface(cr, surface.get(), -from.origin.x, -from.origin.y);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // GOOD filters over the covered area when scaling down; PAD keeps the edges opaque.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Copy maps to SOURCE, which replaces pixels inside the clip, alpha included; every other
    // operation draws over them.
    cairo_set_operator(cr, operation == CompositingOperation::Copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    // A fraction of 1 or more paints plainly; below that it becomes the paint's alpha, clamped at
    // 0.
    if (fraction >= 1)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, std::max(0.0, fraction));
    // Undoes the clip, transform, source and operator, so each call leaves the context as it found
    // it.
    cairo_restore(cr);
}

std::shared_ptr<BitmapImageRep> GraphicsContext::bitmapReplacedWholeBy(Rect destination,
    CompositingOperation operation, double fraction) const
{
    // The negated test also turns down a NaN fraction.
    if (operation != CompositingOperation::Copy || !(fraction >= 1))
        return nullptr;
    cairo_matrix_t m;
    cairo_get_matrix(impl_->cr.get(), &m);
    // Any rotation or shear means the destination is not an axis-aligned block of pixels.
    if (m.xy != 0 || m.yx != 0)
        return nullptr;
    // Maps the destination into device pixels: with scale 2 and no offset, 0,0 100 x 50 points
    // becomes 0,0 200 x 100, which matches a 200 x 100 bitmap. A flipped axis gives a negative
    // side and fails the match.
    double left = m.xx * destination.origin.x + m.x0, top = m.yy * destination.origin.y + m.y0;
    double width = m.xx * destination.size.width, height = m.yy * destination.size.height;
    auto near = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
    const BitmapImageRep& bitmap = *impl_->bitmap;
    if (!near(left, 0) || !near(top, 0) || !near(width, static_cast<double>(bitmap.pixelsWide()))
        || !near(height, static_cast<double>(bitmap.pixelsHigh())))
        return nullptr;
    // Pending cairo drawing reaches the memory before the caller writes into it directly.
    cairo_surface_flush(impl_->surface.get());
    return impl_->bitmap;
}

Size GraphicsContext::convertSizeToDevice(Size size) const
{
    double width = size.width;
    double height = size.height;
    cairo_user_to_device_distance(impl_->cr.get(), &width, &height);
    // Distances ignore translation; fabs keeps the size positive under a flipped scale.
    return { std::fabs(width), std::fabs(height) };
}

void GraphicsContext::flushGraphics()
{
    cairo_surface_flush(impl_->surface.get());
}

} // namespace platform
