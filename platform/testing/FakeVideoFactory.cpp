/*
 * Each generator shares ownership of the factory. On copyImageAtTime, it packs the asset URL, the
 * time and its current settings into a request. Under its mutex, the factory records that request
 * and pops the next scripted answer. The generator turns the answer into a frame, an exception, or
 * a null frame with an optional error. Assets are FakeAssets that carry their URL and the duration
 * set when they were made.
 */
#include "platform/testing/FakeVideoFactory.h"

#include "platform/foundation/Exception.h"

namespace platform::testing {
namespace {

class FakeAsset final : public Asset {
public:
    FakeAsset(std::string url, MediaTime duration)
        : url_(std::move(url))
        , duration_(duration)
    {
    }
    MediaTime duration() override { return duration_; }
    const std::string& url() const { return url_; }

private:
    std::string url_;
    MediaTime duration_;
};

} // namespace

class FakeImageGenerator final : public AssetImageGenerator {
public:
    FakeImageGenerator(std::shared_ptr<FakeVideoFactory> factory, std::shared_ptr<Asset> asset)
        : factory_(std::move(factory))
        , asset_(std::move(asset))
    {
    }

    void setAppliesPreferredTrackTransform(bool applies) override { applies_ = applies; }
    void setMaximumSize(Size size) override { maximumSize_ = size; }
    void setRequestedTimeToleranceBefore(MediaTime tolerance) override { before_ = tolerance; }
    void setRequestedTimeToleranceAfter(MediaTime tolerance) override { after_ = tolerance; }

    FrameImageRef copyImageAtTime(MediaTime time, Error* error) override
    {
        // A null asset, or one the factory did not make, gives an empty URL in the request.
        auto* asset = dynamic_cast<FakeAsset*>(asset_.get());
        // The settings are captured as of this call, so setters called between requests show up
        // per request.
        auto answer = factory_->takeAnswer({ asset ? asset->url() : std::string(), time, applies_, maximumSize_, before_, after_ });
        switch (answer.kind) {
        case VideoFrameAnswer::Kind::Frame:
            return answer.frame;
        case VideoFrameAnswer::Kind::Exception:
            throw Exception(answer.reason);
        case VideoFrameAnswer::Kind::Failure:
            // The caller's error is written only when the answer carries one and a place was
            // given; otherwise it is left as it was.
            if (answer.error && error)
                *error = *answer.error;
            return nullptr;
        }
        // Reached only if kind holds a value outside the enum.
        return nullptr;
    }

private:
    std::shared_ptr<FakeVideoFactory> factory_;
    std::shared_ptr<Asset> asset_;
    bool applies_ = false;
    Size maximumSize_;
    // Both tolerances stay at positive infinity until a setter is called.
    MediaTime before_ = MediaTime::positiveInfinity();
    MediaTime after_ = MediaTime::positiveInfinity();
};

VideoFrameAnswer VideoFrameAnswer::solidFrame(int width, int height, uint32_t rgba)
{
    auto frame = std::make_shared<FrameImage>();
    frame->width = width;
    frame->height = height;
    // Rows are packed at four bytes per pixel: width 2, height 3 gives stride 8 and 24 bytes. Zero
    // width gives an empty buffer.
    frame->stride = width * 4;
    frame->rgba.resize(size_t(frame->stride) * height);
    for (size_t i = 0; i + 3 < frame->rgba.size(); i += 4) {
        // Bytes go from most to least significant: 0x11223344 fills each pixel with 0x11, 0x22,
        // 0x33, 0x44.
        frame->rgba[i] = uint8_t(rgba >> 24);
        frame->rgba[i + 1] = uint8_t(rgba >> 16);
        frame->rgba[i + 2] = uint8_t(rgba >> 8);
        frame->rgba[i + 3] = uint8_t(rgba);
    }
    return image(std::move(frame));
}

VideoFrameAnswer VideoFrameAnswer::image(FrameImageRef frame)
{
    VideoFrameAnswer answer;
    answer.kind = Kind::Frame;
    answer.frame = std::move(frame);
    return answer;
}

VideoFrameAnswer VideoFrameAnswer::failure(std::optional<Error> error)
{
    VideoFrameAnswer answer;
    // kind keeps its default, Failure.
    answer.error = std::move(error);
    return answer;
}

VideoFrameAnswer VideoFrameAnswer::exception(std::optional<std::string> reason)
{
    VideoFrameAnswer answer;
    answer.kind = Kind::Exception;
    answer.reason = std::move(reason);
    return answer;
}

void FakeVideoFactory::setMakesAssets(bool makesAssets)
{
    std::lock_guard lock(mutex_);
    makesAssets_ = makesAssets;
}

void FakeVideoFactory::setDuration(MediaTime duration)
{
    std::lock_guard lock(mutex_);
    duration_ = duration;
}

void FakeVideoFactory::answerRequests(std::vector<VideoFrameAnswer> answers)
{
    std::lock_guard lock(mutex_);
    // New answers go after any still queued.
    for (auto& answer : answers)
        answers_.push_back(std::move(answer));
}

std::vector<std::string> FakeVideoFactory::assetURLs() const
{
    std::lock_guard lock(mutex_);
    return assetURLs_;
}

std::vector<VideoFrameRequest> FakeVideoFactory::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeVideoFactory::generatorsMade() const
{
    std::lock_guard lock(mutex_);
    return generatorsMade_;
}

std::shared_ptr<Asset> FakeVideoFactory::makeAsset(const Url& url)
{
    std::lock_guard lock(mutex_);
    // The URL is recorded even when no asset is made.
    assetURLs_.push_back(url.absoluteString());
    // The duration is fixed when the asset is made; a later setDuration does not change existing
    // assets.
    return makesAssets_ ? std::make_shared<FakeAsset>(url.absoluteString(), duration_) : nullptr;
}

std::shared_ptr<AssetImageGenerator> FakeVideoFactory::makeGenerator(std::shared_ptr<Asset> asset)
{
    std::lock_guard lock(mutex_);
    // Counted whether or not the asset is null.
    ++generatorsMade_;
    // shared_from_this requires the factory to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    return std::make_shared<FakeImageGenerator>(shared_from_this(), std::move(asset));
}

VideoFrameAnswer FakeVideoFactory::takeAnswer(VideoFrameRequest request)
{
    std::lock_guard lock(mutex_);
    // Recorded before an answer is chosen, so requests made after the script runs out are still
    // listed.
    requests_.push_back(std::move(request));
    if (answers_.empty())
        return VideoFrameAnswer::failure();
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

} // namespace platform::testing
