// A VideoFactory double for what only a fault produces: each frame request takes the
// next answer from a script (a frame, a failure with or without an error, an exception
// with or without a reason); assets report a chosen duration. Records the URLs assets were
// made for and every request with the generator's settings at the time.
//
// Install it with `services::ScopedService<VideoFactory>`. Thread contract: any thread;
// the records may be read while requests run elsewhere.
#pragma once

#include "platform/video/Asset.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

struct VideoFrameAnswer {
    enum class Kind { Frame, Failure, Exception };
    Kind kind = Kind::Failure;
    FrameImageRef frame;
    std::optional<Error> error;
    std::optional<std::string> reason;

    // An opaque frame of one colour (RGBA).
    static VideoFrameAnswer solidFrame(int width, int height, uint32_t rgba = 0x808080ffu);
    static VideoFrameAnswer image(FrameImageRef frame);
    // No frame; the error place is left as it was where `error` is none.
    static VideoFrameAnswer failure(std::optional<Error> error = std::nullopt);
    static VideoFrameAnswer exception(std::optional<std::string> reason = std::nullopt);
};

struct VideoFrameRequest {
    std::string assetURL;
    MediaTime time;
    bool appliesPreferredTrackTransform = false;
    Size maximumSize;
    MediaTime toleranceBefore;
    MediaTime toleranceAfter;
};

// Make it with std::make_shared: its generators keep it alive.
class FakeVideoFactory : public VideoFactory, public std::enable_shared_from_this<FakeVideoFactory> {
public:
    // Assets from now on: none at all where `makesAssets` is false.
    void setMakesAssets(bool makesAssets);
    void setDuration(MediaTime duration);
    // Answers for the next requests, in order; once they run out, requests fail without
    // an error.
    void answerRequests(std::vector<VideoFrameAnswer> answers);

    std::vector<std::string> assetURLs() const;
    std::vector<VideoFrameRequest> requests() const;
    // Generators made, asset or none.
    int generatorsMade() const;

    std::shared_ptr<Asset> makeAsset(const Url& url) override;
    std::shared_ptr<AssetImageGenerator> makeGenerator(std::shared_ptr<Asset> asset) override;

private:
    friend class FakeImageGenerator;
    VideoFrameAnswer takeAnswer(VideoFrameRequest request);

    mutable std::mutex mutex_;
    bool makesAssets_ = true;
    MediaTime duration_ = MediaTime::makeWithSeconds(3, 600);
    std::deque<VideoFrameAnswer> answers_;
    std::vector<std::string> assetURLs_;
    std::vector<VideoFrameRequest> requests_;
    int generatorsMade_ = 0;
};

} // namespace platform::testing
