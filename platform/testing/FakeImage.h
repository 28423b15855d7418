// Fake images with chosen representations and sizes, served by a fake image factory, for
// what no real file produces on demand (representations that disagree, no pixel size, a
// platform exception while drawing).
//
// Thread contract: as Image.h, one thread at a time.
#pragma once

#include "platform/foundation/Exception.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/Image.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

struct FakeImageRep final : ImageRep {
    FakeImageRep(int64_t wide, int64_t high, Size points = {})
        : wide(wide)
        , high(high)
        , points(points)
    {
    }
    int64_t pixelsWide() const override { return wide; }
    int64_t pixelsHigh() const override { return high; }
    Size size() const override { return points; }
    int64_t wide;
    int64_t high;
    Size points;
};

class FakeImage final : public Image {
public:
    // Representations of these pixel sizes, in order, and the image's size in points.
    FakeImage(std::vector<std::pair<int64_t, int64_t>> pixelSizes, Size size);

    // What drawing paints, scaled into the rectangle; without content nothing is drawn.
    void setContent(std::shared_ptr<BitmapImageRep> content) { content_ = std::move(content); }
    // Drawing throws platform::Exception with this reason (none: without a reason).
    void throwOnDraw(std::optional<std::string> reason) { throwOnDraw_ = true, reason_ = std::move(reason); }

    std::vector<std::shared_ptr<const ImageRep>> representations() const override { return reps_; }
    Size size() const override { return size_; }
    void drawInRect(Rect destination, Rect from, CompositingOperation operation, double fraction) override;

    // Where it was last drawn, if it was.
    std::optional<Rect> lastDestination() const { return lastDestination_; }
    std::optional<CompositingOperation> lastOperation() const { return lastOperation_; }

private:
    std::vector<std::shared_ptr<const ImageRep>> reps_;
    Size size_;
    std::shared_ptr<BitmapImageRep> content_;
    bool throwOnDraw_ = false;
    std::optional<std::string> reason_;
    std::optional<Rect> lastDestination_;
    std::optional<CompositingOperation> lastOperation_;
};

// Answers with the image put in for a path and none for any other; remembers the paths
// it was asked for.
class FakeImageFactory final : public ImageFactory {
public:
    void add(const std::string& path, std::shared_ptr<Image> image);
    std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path) override;
    std::vector<std::string> requestedPaths() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Image>> images_;
    std::vector<std::string> requested_;
};

} // namespace platform::testing
