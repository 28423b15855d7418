/*
 * Drives createVideoThumbnail against a FakeVideoFactory installed as the video service, so each
 * test queues scripted frame answers with answerRequests before the call that consumes them. The
 * tests then inspect what reached the factory (requested times, settings and asset URLs), the
 * resolved dictionary, the rendered rejection and the files left in the per-test temporary folder.
 * Rejection cases go through expectRejection, which also checks that the folder is still empty.
 * Resolving cases that are followed by more checks clear the folder with removeTemporaryFiles.
 */
#include "MediaModuleTesting.h"

#include "ImageFixtures.h"
#include "platform/Services.h"
#include "platform/testing/FakeVideoFactory.h"
#include "platform/testing/FaultyJpegEncoder.h"

#include <cmath>

using namespace velmarin::testing;
using platform::Error;
using platform::MediaTime;
using platform::services::ScopedService;
using platform::testing::FakeVideoFactory;
using platform::testing::VideoFrameAnswer;

namespace {

class VideoThumbnail : public MediaModuleTest {
protected:
    // Declared before installed on purpose: members are built in declaration order, and installed
    // registers this factory, so reversing the two would hand the service an empty pointer.
    std::shared_ptr<FakeVideoFactory> factory = std::make_shared<FakeVideoFactory>();
    ScopedService<platform::VideoFactory> installed { factory };

    // Checks the rendered "CODE: message", the attached error, and that the failing call left no
    // file behind.
    void expectRejection(const host::testing::RecordingPromise& promise, const std::string& expected,
        std::optional<Error> error = std::nullopt)
    {
        EXPECT_EQ(rejectionOf(promise), expected);
        // A resolved promise has already failed the string comparison as "resolved", so the error
        // is compared only when there is a rejection.
        if (auto rejection = promise.rejection()) {
            EXPECT_EQ(rejection->error, error);
        }
        EXPECT_TRUE(temporaryFiles().empty());
    }
};

// The two errors differ in both code and message, so a rejection shows which of the two requests
// its error came from.
const Error firstError { "AVFoundationErrorDomain", -11832, "first request failed" };
const Error secondError { "AVFoundationErrorDomain", -11800, "second request failed" };

TEST_F(VideoThumbnail, RequestsTheFrameAtTheTimeWithFixedSettings)
{
    struct Case {
        double timeStampMs;
        // The expected value is milliseconds times 600 / 1000; for example, 2500 ms is 2.5 s,
        // which gives 1500. Zero, negative and NaN times all expect 600, the default second. 1 ms
        // expects 1, so a tiny positive time is kept rather than treated as the default.
        int64_t value; // over the timescale 600
    } cases[] = {
        { 2500, 1500 }, { 0, 600 }, { -40, 600 }, { std::nan(""), 600 }, { 1, 1 }, { 1e9, 600'000'000 },
    };
    // Each case queues one answer and reads the newest request. The final count check proves that
    // each call made exactly one request.
    for (auto c : cases) {
        factory->answerRequests({ VideoFrameAnswer::solidFrame(32, 18) });
        auto promise = createVideoThumbnail("/videos/clip.mp4", c.timeStampMs);
        ASSERT_TRUE(promise.value()) << rejectionOf(promise);
        auto request = factory->requests().back();
        EXPECT_EQ(request.time.value, c.value) << c.timeStampMs;
        EXPECT_EQ(request.time.timescale, 600);
        EXPECT_TRUE(request.time.isNumeric());
        EXPECT_TRUE(request.appliesPreferredTrackTransform);
        // The box is 320 by 320, and both tolerances are infinite, so the generator may return any
        // frame near the time.
        EXPECT_EQ(request.maximumSize, (platform::Size { 320, 320 }));
        EXPECT_EQ(request.toleranceBefore.flags, MediaTime::positiveInfinity().flags);
        EXPECT_EQ(request.toleranceAfter.flags, MediaTime::positiveInfinity().flags);
    }
    EXPECT_EQ(factory->requests().size(), std::size(cases));
}

TEST_F(VideoThumbnail, ResolvesWithPathSizeAndDuration)
{
    // 7510 over a timescale of 600 gives a durationSec of about 12.52.
    factory->setDuration({ 7510, 600, MediaTime::Valid });
    // The green channel of this colour is 0xc0; the pixel check later allows 8 either way for JPEG
    // loss.
    factory->answerRequests({ VideoFrameAnswer::solidFrame(320, 181, 0x20c040ff) });
    auto promise = createVideoThumbnail("/videos/clip.mp4", 500);
    ASSERT_TRUE(promise.value()) << rejectionOf(promise);
    platform::Dictionary result = promise.value()->asDictionary();
    EXPECT_EQ(result.keys(), (std::vector<std::string> { "path", "width", "height", "durationSec" }));
    EXPECT_EQ(result.find("width")->asNumber(), 320);
    EXPECT_EQ(result.find("height")->asNumber(), 181);
    EXPECT_DOUBLE_EQ(result.find("durationSec")->asNumber(), 7510.0 / 600);
    std::string location = result.find("path")->asString();
    // The file lands in output because the fixture points TMPDIR there, and its name carries the
    // "vthumb-" prefix.
    EXPECT_TRUE(isThumbnailLocation(location, output.path(), "vthumb-")) << location;
    std::string path = pathOf(location);
    auto info = imageInfo(path);
    EXPECT_EQ(info.format, "jpeg");
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 181);
    auto pixel = pixelOfFile(path, 100, 100);
    EXPECT_NEAR(pixel.green, 0xc0, 8);

    // A second call with the same arguments writes a file of its own.
    factory->answerRequests({ VideoFrameAnswer::solidFrame(320, 181) });
    auto again = createVideoThumbnail("/videos/clip.mp4", 500);
    ASSERT_TRUE(again.value());
    // Same arguments, different path: names are not derived from the input, and both files stay on
    // disk.
    EXPECT_NE(again.value()->asDictionary().find("path")->asString(), location);
    EXPECT_EQ(temporaryFiles().size(), 2u);
}

TEST_F(VideoThumbnail, DurationCountsOnlyWhenNumeric)
{
    struct Case {
        const char* name;
        MediaTime duration;
        double seconds;
    } cases[] = {
        { "valid", { 1500, 600, MediaTime::Valid }, 2.5 },
        { "valid and rounded", { 1500, 600, MediaTime::Valid | 2 }, 2.5 },
        { "invalid", MediaTime::invalid(), 0 },
        { "indefinite", MediaTime::indefinite(), 0 },
        { "positive infinity", MediaTime::positiveInfinity(), 0 },
        { "negative infinity", MediaTime::negativeInfinity(), 0 },
    };
    for (const auto& c : cases) {
        factory->setDuration(c.duration);
        factory->answerRequests({ VideoFrameAnswer::solidFrame(16, 16) });
        auto promise = createVideoThumbnail("/videos/clip.mp4", 0);
        ASSERT_TRUE(promise.value()) << c.name << ": " << rejectionOf(promise);
        EXPECT_EQ(promise.value()->asDictionary().find("durationSec")->asNumber(), c.seconds) << c.name;
    }
    // No asset at all: duration 0, and the generator is still asked.
    factory->setMakesAssets(false);
    factory->answerRequests({ VideoFrameAnswer::solidFrame(16, 16) });
    auto promise = createVideoThumbnail("/videos/clip.mp4", 0);
    ASSERT_TRUE(promise.value()) << rejectionOf(promise);
    EXPECT_EQ(promise.value()->asDictionary().find("durationSec")->asNumber(), 0);
}

TEST_F(VideoThumbnail, FallsBackToTimeZeroWithTheSecondErrorFirst)
{
    // The first request, at 99 s, fails and a second request at time 0 succeeds; the width of 40
    // proves the second answer was used.
    factory->answerRequests({ VideoFrameAnswer::failure(firstError), VideoFrameAnswer::solidFrame(40, 30) });
    auto promise = createVideoThumbnail("/videos/clip.mp4", 99000);
    ASSERT_TRUE(promise.value()) << rejectionOf(promise);
    EXPECT_EQ(promise.value()->asDictionary().find("width")->asNumber(), 40);
    auto requests = factory->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].time.seconds(), 99);
    EXPECT_EQ(requests[1].time.seconds(), 0);
    // Cleared so that the empty-folder checks in expectRejection see only what the failing calls
    // leave.
    removeTemporaryFiles();

    // This error has no message. The rejection falls back to the default text but still carries
    // the error.
    const Error undescribed { "AVFoundationErrorDomain", -11800, std::nullopt };
    struct Case {
        const char* name;
        std::optional<Error> first, second;
        std::string expected;
        std::optional<Error> error;
    } cases[] = {
        { "both errors", firstError, secondError, "NO_FRAME: second request failed", secondError },
        { "first only", firstError, std::nullopt, "NO_FRAME: first request failed", firstError },
        { "second only", std::nullopt, secondError, "NO_FRAME: second request failed", secondError },
        { "none", std::nullopt, std::nullopt, "NO_FRAME: could not extract video frame", std::nullopt },
        { "no description", std::nullopt, undescribed, "NO_FRAME: could not extract video frame", undescribed },
    };
    // The table shows the second request's error wins whenever it exists, and the first is used
    // only without it. The message comes from the chosen error, or is "could not extract video
    // frame" when there is none or it has no description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory->answerRequests({ VideoFrameAnswer::failure(c.first), VideoFrameAnswer::failure(c.second) });
        expectRejection(createVideoThumbnail("/videos/clip.mp4", 1000), c.expected, c.error);
    }
}

TEST_F(VideoThumbnail, LocationRules)
{
    // The rules tested here are as follows. http and https must already be valid URLs. A file: URL
    // that fails to parse is taken as a literal path and percent-encoded, so a lone "%" becomes
    // %25. A plain path becomes a file URL. An upper-case HTTP scheme is not recognised and is
    // treated as a path.
    struct Case {
        std::optional<std::string> url;
        std::string assetURL; // empty: "NO_URL"
    } cases[] = {
        { "https://media.example/clip.mp4?x=1", "https://media.example/clip.mp4?x=1" },
        { "http://media.example/a%20b.mp4", "http://media.example/a%20b.mp4" },
        { "http://media.example/a b.mp4", "" }, // no fall-back for http
        { "file:///videos/a%20b.mp4", "file:///videos/a%20b.mp4" },
        { "file:///videos/a b.mp4", "file:///videos/a%20b.mp4" }, // the rest as a literal path
        { "file:///videos/100%.mp4", "file:///videos/100%25.mp4" },
        { "/videos/plain 1%.mp4", "file:///videos/plain%201%25.mp4" },
        { "HTTP://media.example/clip.mp4",
            platform::Url::fileURLWithPath("HTTP://media.example/clip.mp4").absoluteString() },
        { std::nullopt, "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("<missing>"));
        // The count taken before the call shows that a NO_URL rejection never created an asset.
        size_t before = factory->assetURLs().size();
        if (c.assetURL.empty()) {
            expectRejection(createVideoThumbnail(c.url, 0), "NO_URL: invalid video url");
            EXPECT_EQ(factory->assetURLs().size(), before);
            continue;
        }
        factory->answerRequests({ VideoFrameAnswer::solidFrame(8, 8) });
        auto promise = createVideoThumbnail(c.url, 0);
        EXPECT_TRUE(promise.value()) << rejectionOf(promise);
        ASSERT_EQ(factory->assetURLs().size(), before + 1);
        EXPECT_EQ(factory->assetURLs().back(), c.assetURL);
        // Removes this case's thumbnail so that a later NO_URL case can still expect an empty
        // folder.
        removeTemporaryFiles();
    }
}

TEST_F(VideoThumbnail, FailuresAfterTheFrameRejectAndLeaveNoFile)
{
    // A frame with no pixels yields no bitmap worth encoding.
    factory->answerRequests({ VideoFrameAnswer::image(std::make_shared<platform::FrameImage>()) });
    expectRejection(createVideoThumbnail("/videos/clip.mp4", 0), "ENCODE: jpeg encode failed");
    {
        // The faulty encoder is installed only for this block, so later calls use the normal
        // encoder again.
        ScopedService<platform::JpegEncoder> encoder(
            std::make_shared<platform::testing::FaultyJpegEncoder>(platform::testing::FaultyJpegEncoder::Fault::NoData));
        factory->answerRequests({ VideoFrameAnswer::solidFrame(8, 8) });
        expectRejection(createVideoThumbnail("/videos/clip.mp4", 0), "ENCODE: jpeg encode failed");
    }
    factory->answerRequests({ VideoFrameAnswer::exception("decoder exploded") });
    expectRejection(createVideoThumbnail("/videos/clip.mp4", 0), "VTHUMB_ERR: decoder exploded");
    // Here the first request fails and the retry at time 0 throws with no message, so the
    // rejection uses the default VTHUMB_ERR text.
    factory->answerRequests({ VideoFrameAnswer::failure(), VideoFrameAnswer::exception() });
    expectRejection(createVideoThumbnail("/videos/clip.mp4", 0), "VTHUMB_ERR: video thumbnail failed");

    // TMPDIR now names a folder that does not exist, so writing fails after a good frame. TearDown
    // later restores the original value.
    setenv("TMPDIR", output.file("missing").c_str(), 1);
    factory->answerRequests({ VideoFrameAnswer::solidFrame(8, 8) });
    expectRejection(createVideoThumbnail("/videos/clip.mp4", 0), "WRITE: could not write video thumbnail");
}

} // namespace
