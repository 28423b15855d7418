/*
 * FakeImage hands out one representation per requested pixel size, each reporting the image's own
 * point size. Drawing records where and how it was drawn, then paints the scripted content into
 * the current graphics context. A scripted throw happens before any of that. FakeImageFactory maps
 * paths to images under a mutex and logs every lookup, including misses.
 */
#include "platform/testing/FakeImage.h"

#include "platform/graphics/GraphicsContext.h"

namespace platform::testing {

FakeImage::FakeImage(std::vector<std::pair<int64_t, int64_t>> pixelSizes, Size size)
    : size_(size)
{
    for (auto [wide, high] : pixelSizes)
        reps_.push_back(std::make_shared<FakeImageRep>(wide, high, size));
}

void FakeImage::drawInRect(Rect destination, Rect, CompositingOperation operation, double fraction)
{
    // The throw comes before recording, so a throwing draw leaves lastDestination and
    // lastOperation as they were.
    if (throwOnDraw_)
        throw Exception(reason_);
    lastDestination_ = destination;
    lastOperation_ = operation;
    auto context = GraphicsContext::currentContext();
    // The `from` rectangle is ignored. Without a current context or content, nothing is painted,
    // but the draw is still recorded.
    if (context && content_)
        context->drawBitmap(*content_, destination, {}, operation, fraction);
}

void FakeImageFactory::add(const std::string& path, std::shared_ptr<Image> image)
{
    std::lock_guard lock(mutex_);
    // A second add for the same path replaces the first image.
    images_[path] = std::move(image);
}

std::shared_ptr<Image> FakeImageFactory::imageWithContentsOfFile(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // Every lookup is logged, even one that returns null.
    requested_.push_back(path);
    auto found = images_.find(path);
    return found == images_.end() ? nullptr : found->second;
}

std::vector<std::string> FakeImageFactory::requestedPaths() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

} // namespace platform::testing
