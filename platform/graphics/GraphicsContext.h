// A graphics context that draws into a bitmap, and the calling thread's current context.
//
// Thread contract: the current context and the saved graphics states belong to the
// calling thread; `saveGraphicsState` and `restoreGraphicsState` pair up on one thread.
// A context is used on one thread at a time. Coordinates are in the bitmap's points with
// the origin at the top left; the bitmap's size in points at the time the context is made
// maps them onto its pixels.
#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/ImageRep.h"

#include <memory>

namespace platform {

class GraphicsContext {
public:
    // None where there is no bitmap or it has no pixels.
    static std::shared_ptr<GraphicsContext> graphicsContextWithBitmapImageRep(std::shared_ptr<BitmapImageRep> bitmap);

    static std::shared_ptr<GraphicsContext> currentContext();
    static void setCurrentContext(std::shared_ptr<GraphicsContext> context);
    // Saves the current context and its state; restore makes them current again.
    static void saveGraphicsState();
    static void restoreGraphicsState();

    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    // Draws `from` (in the source's pixels; an empty rectangle means the whole source)
    // scaled into `destination`, filtered so that downscaling does not alias.
    void drawBitmap(const BitmapImageRep& source, Rect destination, Rect from, CompositingOperation operation,
        double fraction);
    // The context's bitmap where drawing a whole image into `destination` with this
    // operation and fraction replaces every pixel of it, one source pixel per pixel, by an
    // image of the bitmap's pixel size: the copy operation at full strength onto exactly
    // the whole bitmap. An image may then decode straight into it; none otherwise.
    std::shared_ptr<BitmapImageRep> bitmapReplacedWholeBy(Rect destination, CompositingOperation operation,
        double fraction) const;
    // The size in device pixels that `size` points cover.
    Size convertSizeToDevice(Size size) const;
    // Makes all drawing so far reach the bitmap.
    void flushGraphics();

private:
    struct Impl;
    explicit GraphicsContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
