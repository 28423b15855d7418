// The video double as the module tests use it: installed through the services table, it
// answers `assetWithURL` and each frame request from its script, and records what it was
// asked with which settings.
#include "platform/testing/FakeVideoFactory.h"

#include "platform/Services.h"
#include "platform/foundation/Exception.h"

#include <gtest/gtest.h>

using namespace platform;
using platform::testing::FakeVideoFactory;
using platform::testing::VideoFrameAnswer;

// Everything goes through the public entry points, Asset::assetWithURL and AssetImageGenerator, so
// these calls reach the fake only by way of the installed service. Each copyImageAtTime call takes
// the next scripted answer, in the order the answers were given.
TEST(FakeVideoFactory, AnswersRequestsInOrderThroughTheEntryPoints)
{
    auto fake = std::make_shared<FakeVideoFactory>();
    // Installed before any asset is made, so assetWithURL below is answered by the fake.
    services::ScopedService<VideoFactory> installed(fake);
    fake->setDuration(MediaTime::indefinite());
    Error failure { "TestDomain", 7, "scripted failure" };
    // Four answers for the first four requests: a 4 x 2 frame, an error, an exception with a
    // reason and an exception without one. The fifth request finds the script empty.
    fake->answerRequests({ VideoFrameAnswer::solidFrame(4, 2), VideoFrameAnswer::failure(failure),
        VideoFrameAnswer::exception("scripted reason"), VideoFrameAnswer::exception() });

    auto asset = Asset::assetWithURL(Url::fileURLWithPath("/videos/clip.mp4"));
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->duration().flags, uint32_t(MediaTime::Valid | MediaTime::Indefinite));
    auto generator = AssetImageGenerator::generatorWithAsset(asset);
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize({ 320, 320 });
    generator->setRequestedTimeToleranceBefore(MediaTime::positiveInfinity());
    generator->setRequestedTimeToleranceAfter(MediaTime::zero());

    Error error;
    // 2.5 s at timescale 600 is recorded as the value 1500 (2.5 × 600), which the first recorded
    // request must show.
    FrameImageRef frame = generator->copyImageAtTime(MediaTime::makeWithSeconds(2.5, 600), &error);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 4);
    // Four bytes per pixel: 4 wide × 2 high × 4 = 32 bytes.
    EXPECT_EQ(frame->rgba.size(), 4u * 2 * 4);
    EXPECT_FALSE(generator->copyImageAtTime(MediaTime::zero(), &error));
    // The failure answer fills the error place with exactly the scripted domain, code and
    // description.
    EXPECT_EQ(error, failure);
    // An exception answer throws out of copyImageAtTime instead of returning, so ADD_FAILURE runs
    // only if nothing was thrown.
    try {
        generator->copyImageAtTime(MediaTime::zero(), &error);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.reason(), "scripted reason");
    }
    try {
        generator->copyImageAtTime(MediaTime::zero(), &error);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // Without an argument the exception carries no reason at all, unlike the one above.
        EXPECT_FALSE(e.reason());
    }
    // Out of answers: no frame, and the error place keeps what it had.
    error = {};
    EXPECT_FALSE(generator->copyImageAtTime(MediaTime::zero(), &error));
    EXPECT_EQ(error, Error {});

    EXPECT_EQ(fake->assetURLs(), std::vector<std::string> { "file:///videos/clip.mp4" });
    auto requests = fake->requests();
    // Five requests although there were only four answers: the request that found the script empty
    // is still recorded.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].assetURL, "file:///videos/clip.mp4");
    EXPECT_EQ(requests[0].time.value, 1500);
    EXPECT_EQ(requests[0].time.timescale, 600);
    EXPECT_TRUE(requests[0].appliesPreferredTrackTransform);
    EXPECT_EQ(requests[0].maximumSize, (Size { 320, 320 }));
    // The infinite and zero tolerances are compared by their flags.
    EXPECT_EQ(requests[0].toleranceBefore.flags, MediaTime::positiveInfinity().flags);
    EXPECT_EQ(requests[0].toleranceAfter.flags, MediaTime::zero().flags);

    // With asset making turned off, assetWithURL gives null instead of an asset.
    fake->setMakesAssets(false);
    EXPECT_FALSE(Asset::assetWithURL(Url::fileURLWithPath("/videos/other.mp4")));
}
