// The FFmpeg backend on real videos made at test time: durations, which frame a time
// gives, the display orientation, fitting, and the locations an asset can be made from.
#include "platform/video/Asset.h"

#include "VideoFixtures.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;
using namespace velmarin::testing;

namespace {

// Builds a generator for the video file at `path` that applies the track's display transform and
// fits frames within `maximum`. Both time tolerances are set to positive infinity, and with that
// the tests below expect the key frame at or before the requested time rather than an exact frame.
std::shared_ptr<AssetImageGenerator> thumbnailGenerator(const std::string& path, Size maximum = { 320, 320 })
{
    auto generator = AssetImageGenerator::generatorWithAsset(Asset::assetWithURL(fileURL(path)));
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize(maximum);
    generator->setRequestedTimeToleranceBefore(MediaTime::positiveInfinity());
    generator->setRequestedTimeToleranceAfter(MediaTime::positiveInfinity());
    return generator;
}

// All tests share the videos from `VideoFixtures::shared()`, so each test reads them and none
// writes them.
class VideoAsset : public ::testing::Test {
protected:
    VideoFixtures& videos = VideoFixtures::shared();
};

TEST_F(VideoAsset, DurationCarriesItsFlags)
{
    TemporaryFolder folder;
    struct Case {
        std::string path;
        MediaTime::Flags flags;
        // NAN marks the cases whose seconds are not compared; for these, only the flags count.
        double seconds;
    } cases[] = {
        { videos.segments(), MediaTime::Valid, 3.0 },
        { videos.withoutDuration(), MediaTime::Flags(MediaTime::Valid | MediaTime::Indefinite), NAN },
        { folder.write("text.mp4", "not a video at all\n"), MediaTime::Flags(0), NAN },
        { folder.write("empty.mp4", ""), MediaTime::Flags(0), NAN },
        { folder.file("missing.mp4"), MediaTime::Flags(0), NAN },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MediaTime duration = Asset::assetWithURL(fileURL(c.path))->duration();
        // The flags are compared as a whole bit pattern, so an extra flag such as Indefinite on
        // the three-second video fails the case. Flags 0 is what text, empty and missing files
        // must all give.
        EXPECT_EQ(duration.flags, uint32_t(c.flags));
        if (!std::isnan(c.seconds)) {
            // A 0.05 second margin lets a container's rounding of the duration pass.
            EXPECT_NEAR(duration.seconds(), c.seconds, 0.05);
        }
    }
}

TEST_F(VideoAsset, FrameIsTheKeyFrameAtOrBeforeTheTime)
{
    struct Case {
        MediaTime time;
        Rgb colour;
    } cases[] = {
        { seconds(0), Red },
        { seconds(1.5), Red }, // green is showing, but the key frame before it is red
        { seconds(2.0), Blue },
        { seconds(2.5), Blue },
        { seconds(10), Blue }, // past the end: the last key frame
        { MediaTime::positiveInfinity(), Blue },
        { seconds(-1), Red },
    };
    // The segments video has red, then green from some time before 1.5 s, then blue from 2 s.
    // Under infinite tolerances, 1.5 s still gives red because the key frame at or before it is
    // red.
    auto generator = thumbnailGenerator(videos.segments());
    // One generator in varying order, so a decoder left mid-stream by one request shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.seconds());
        Error error;
        FrameImageRef frame = generator->copyImageAtTime(c.time, &error);
        ASSERT_TRUE(frame) << error.localizedDescription.value_or("no description");
        // The segments video is 640 x 360; fitting it inside 320 x 320 halves both sides, giving
        // 320 x 180. A stride of 320 * 4 means four bytes per pixel with no padding at the end of
        // a row.
        EXPECT_EQ(frame->width, 320);
        EXPECT_EQ(frame->height, 180);
        EXPECT_EQ(frame->stride, 320 * 4);
        EXPECT_TRUE(isNear(pixelAt(*frame, 0.5, 0.5), c.colour)) << describe(pixelAt(*frame, 0.5, 0.5));
    }
}

// The transport stream cases have frames decoded before frames displayed earlier. One stream has a
// single key frame, so every time gives rainbow[0]. The other has a key frame each second, so time
// t gives rainbow[floor(t)] until the last, rainbow[6].
TEST_F(VideoAsset, KeyFrameAtOrBeforeTheTimeWhereDecodeTimesComeBeforeDisplayTimes)
{
    struct Case {
        std::string path;
        double time;
        Rgb colour;
    } cases[] = {
        { videos.oneKeyFrameTs(), 0, rainbow[0] },
        { videos.oneKeyFrameTs(), 1, rainbow[0] },
        { videos.oneKeyFrameTs(), 2.5, rainbow[0] },
        { videos.oneKeyFrameTs(), 3.9, rainbow[0] },
        { videos.oneKeyFrameTs(), 60, rainbow[0] },
        { videos.keyFrameEachSecondTs(), 0, rainbow[0] },
        { videos.keyFrameEachSecondTs(), 2, rainbow[2] },
        { videos.keyFrameEachSecondTs(), 5.5, rainbow[5] },
        { videos.keyFrameEachSecondTs(), 6.96, rainbow[6] },
        { videos.keyFrameEachSecondTs(), 60, rainbow[6] }, // past the end: the last key frame
        { videos.keyFrameEachSecondMp4(), 5.5, rainbow[5] },
        { videos.keyFrameEachSecondMp4(), 60, rainbow[6] },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.time));
        Error error;
        // A fresh generator for each case, so no decoder state carries over from one time to the
        // next.
        FrameImageRef frame = thumbnailGenerator(c.path)->copyImageAtTime(seconds(c.time), &error);
        if (!frame) {
            ADD_FAILURE() << error.localizedDescription.value_or("no description");
            continue;
        }
        EXPECT_TRUE(isNear(pixelAt(*frame, 0.5, 0.5), c.colour)) << describe(pixelAt(*frame, 0.5, 0.5));
    }
    // One generator through the times out of order, with a tolerance that decodes past the
    // key frame as well.
    auto generator = thumbnailGenerator(videos.keyFrameEachSecondTs());
    // With zero tolerance before and 0.1 s after, the frame must come from the requested time
    // itself, not from the key frame before it.
    generator->setRequestedTimeToleranceBefore(MediaTime::zero());
    generator->setRequestedTimeToleranceAfter(seconds(0.1));
    // The times jump backwards (5.5, then 1.5) so that a decoder that only moves forward would
    // show the wrong colour.
    for (double time : { 5.5, 1.5, 6.5, 0.5 }) {
        SCOPED_TRACE(time);
        Error error;
        FrameImageRef frame = generator->copyImageAtTime(seconds(time), &error);
        if (!frame) {
            ADD_FAILURE() << error.localizedDescription.value_or("no description");
            continue;
        }
        // The cast truncates, so 5.5 expects rainbow[5] and 0.5 expects rainbow[0].
        Rgb expected = rainbow[static_cast<int>(time)];
        EXPECT_TRUE(isNear(pixelAt(*frame, 0.5, 0.5), expected)) << describe(pixelAt(*frame, 0.5, 0.5));
    }
}

TEST_F(VideoAsset, FiniteTolerancesDecodePastTheKeyFrame)
{
    auto generator = thumbnailGenerator(videos.segments());
    generator->setRequestedTimeToleranceBefore(MediaTime::zero());
    generator->setRequestedTimeToleranceAfter(seconds(0.1));
    Error error;
    FrameImageRef frame = generator->copyImageAtTime(seconds(1.5), &error);
    ASSERT_TRUE(frame) << error.localizedDescription.value_or("");
    // Green here, where infinite tolerances gave red for the same 1.5 s.
    EXPECT_TRUE(isNear(pixelAt(*frame, 0.5, 0.5), Green)) << describe(pixelAt(*frame, 0.5, 0.5));

    error = {};
    // With finite tolerances, a time past the three-second end gives no frame and
    // AssetErrorNoImageAtTime. Infinite tolerances gave the last key frame for the same time.
    EXPECT_FALSE(generator->copyImageAtTime(seconds(10), &error));
    EXPECT_EQ(error.code, AssetErrorNoImageAtTime);
    EXPECT_TRUE(error.localizedDescription);
}

TEST_F(VideoAsset, FrameIsTurnedAndFittedAsDisplayed)
{
    struct Case {
        const char* name;
        std::string path;
        bool appliesTransform;
        Size maximum;
        // A maximum side of 0 leaves that side unbounded, and -1 does the same in the width-bound
        // case.
        int width, height;
        // Colours near the top left, top right, bottom left and bottom right corners, as
        // FFmpeg's own player shows these files.
        Rgb corners[4];
    } cases[] = {
        { "plain", videos.quadrants(), true, { 32, 32 }, 32, 24, { Red, Blue, Green, Blue } },
        { "quarter turn", videos.quadrantsTurned(90), true, { 320, 320 }, 48, 64, { Blue, Blue, Red, Green } },
        { "quarter turn not applied", videos.quadrantsTurned(90), false, { 320, 320 }, 64, 48, { Red, Blue, Green, Blue } },
        { "half turn", videos.quadrantsTurned(180), true, { 320, 320 }, 64, 48, { Blue, Green, Blue, Red } },
        { "three quarter turn", videos.quadrantsTurned(270), true, { 24, 24 }, 18, 24, { Green, Red, Blue, Blue } },
        { "no bound", videos.segments(), true, { 0, 0 }, 640, 360, { Red, Red, Red, Red } },
        { "height bound only", videos.segments(), true, { 0, 90 }, 160, 90, { Red, Red, Red, Red } },
        { "width bound, rounded", videos.segments(), true, { 100, -1 }, 100, 56, { Red, Red, Red, Red } },
        { "wide pixels", videos.widePixels(), true, { 320, 320 }, 320, 120, { Red, Red, Red, Red } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto generator = thumbnailGenerator(c.path, c.maximum);
        // This overrides the true set by thumbnailGenerator, for the case that keeps the stored
        // orientation.
        generator->setAppliesPreferredTrackTransform(c.appliesTransform);
        Error error;
        // Some sizes traced through the fitting: the plain 64 x 48 video within 32 x 32 gives 32 x
        // 24. Turned a quarter it is 48 x 64, and within 24 x 24 that gives 18 x 24. The segments
        // video at 640 x 360 with width bound 100 gives 100 x 56.25, rounded to 56.
        FrameImageRef frame = generator->copyImageAtTime(seconds(0.5), &error);
        ASSERT_TRUE(frame) << error.localizedDescription.value_or("");
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        // Sampling at 10% and 90% of each side keeps clear of edge pixels that scaling blends.
        Rgb corners[] = { pixelAt(*frame, 0.1, 0.1), pixelAt(*frame, 0.9, 0.1), pixelAt(*frame, 0.1, 0.9), pixelAt(*frame, 0.9, 0.9) };
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(isNear(corners[i], c.corners[i])) << "corner " << i << ": " << describe(corners[i]) << " expected " << describe(c.corners[i]);
    }
}

TEST_F(VideoAsset, LocalPathsAreTakenLiterally)
{
    TemporaryFolder folder;
    // A percent sequence must not be decoded to a space, and a leading "file:" or a colon in the
    // name must not be read as a scheme.
    for (const char* name : { "with space.mp4", "per%20cent.mp4", "co:lon.mp4", "file:name.mp4" }) {
        SCOPED_TRACE(name);
        std::string path = copyFile(videos.quadrants(), folder, name);
        Error error;
        EXPECT_TRUE(thumbnailGenerator(path)->copyImageAtTime(seconds(0), &error)) << error.localizedDescription.value_or("");
    }
}

TEST_F(VideoAsset, NoAssetForOtherSchemesAndNoFrameWithoutAsset)
{
    // Only local files make an asset; these schemes give none.
    for (const char* url : { "ftp://127.0.0.1/video.mp4", "data:video/mp4;base64,AAAA", "rtmp://127.0.0.1/live" })
        EXPECT_FALSE(Asset::assetWithURL(*Url::URLWithString(url))) << url;

    // A generator made without an asset still answers: no frame, with an error in AssetErrorDomain
    // that carries a description.
    auto generator = AssetImageGenerator::generatorWithAsset(nullptr);
    Error error;
    EXPECT_FALSE(generator->copyImageAtTime(seconds(1), &error));
    EXPECT_EQ(error.domain, AssetErrorDomain);
    EXPECT_TRUE(error.localizedDescription);
}

} // namespace
