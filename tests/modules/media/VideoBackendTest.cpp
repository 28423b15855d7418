// createVideoThumbnail through the real FFmpeg backend, on videos made at test time.
#include "MediaModuleTesting.h"

#include "ImageFixtures.h"

#include "platform/video/Asset.h"
#include "support/HangWatchdog.h"

#include <glib.h>
#include <httplib.h>
#include <limits>
#include <sys/stat.h>
#include <thread>

using namespace velmarin::testing;

namespace {

struct Videos {
    TemporaryFolder folder;
    std::string landscape; // 640 x 360, 3 s, red for 1 s then blue, key frames every second
    std::string turned; // the same with a quarter-turn display matrix
    // MPEG-TS of 6 s with key frames at 0 s and 3 s, cut at 0.96 s keeping the frames
    // before the next key frame: the first key frame comes at 2.04 s, blue after red. As
    // MPEG-TS and as MP4, whose demuxer finds no key frame when seeking back from 1 s.
    std::string cutMidGroup;
    std::string cutMidGroupMp4;
    // The same from 3.2 s to 5.2 s: no key frame at all.
    std::string withoutKeyFrame;

    static const Videos& shared()
    {
        static const Videos videos;
        return videos;
    }

private:
    Videos()
    {
        landscape = folder.file("landscape.mp4");
        turned = folder.file("turned.mp4");
        make("-f lavfi -i color=red:s=640x360:r=25:d=1 -f lavfi -i color=blue:s=640x360:r=25:d=2 "
             "-filter_complex '[0][1]concat=n=2:v=1:a=0' -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 '"
            + landscape + "'");
        make("-i '" + landscape + "' -c copy -metadata:s:v:0 rotate=90 '" + turned + "'");
        std::string stream = folder.file("stream.ts");
        cutMidGroup = folder.file("cut.ts");
        withoutKeyFrame = folder.file("no-key-frame.ts");
        make("-f lavfi -i color=red:s=320x240:r=25:d=2.5 -f lavfi -i color=blue:s=320x240:r=25:d=3.5 "
             "-filter_complex '[0][1]concat=n=2:v=1:a=0' -c:v libx264 -pix_fmt yuv420p -preset veryfast "
             "-g 75 -keyint_min 75 -sc_threshold 0 -f mpegts '"
            + stream + "'");
        cutMidGroupMp4 = folder.file("cut.mp4");
        make("-i '" + stream + "' -ss 0.96 -c copy -copyinkf '" + cutMidGroup + "'");
        make("-i '" + stream + "' -ss 0.96 -c copy -copyinkf '" + cutMidGroupMp4 + "'");
        make("-i '" + stream + "' -ss 3.2 -t 2 -c copy -copyinkf '" + withoutKeyFrame + "'");
    }
    static void make(const std::string& arguments)
    {
        std::string command = "ffmpeg -nostdin -v error -y " + arguments;
        if (runCommand(command) != 0)
            throw std::runtime_error("ffmpeg failed: " + command);
    }
};

class VideoBackend : public MediaModuleTest {
protected:
    // Resolves; checks the result against the JPEG written and gives the result.
    platform::Dictionary expectThumbnail(const host::testing::RecordingPromise& promise, int width, int height)
    {
        if (!promise.value()) {
            ADD_FAILURE() << rejectionOf(promise);
            return {};
        }
        platform::Dictionary result = promise.value()->asDictionary();
        EXPECT_EQ(result.find("width")->asNumber(), width);
        EXPECT_EQ(result.find("height")->asNumber(), height);
        auto info = imageInfo(pathOf(result.find("path")->asString()));
        EXPECT_EQ(info.format, "jpeg");
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        return result;
    }
};

TEST_F(VideoBackend, ThumbnailOfALocalVideoFitsTheBox)
{
    const auto& videos = Videos::shared();
    for (std::string location : { videos.landscape, "file://" + videos.landscape }) {
        auto result = expectThumbnail(createVideoThumbnail(location, 2500), 320, 180);
        EXPECT_NEAR(result.find("durationSec")->asNumber(), 3.0, 0.05);
        auto pixel = pixelOfFile(pathOf(result.find("path")->asString()), 160, 90);
        EXPECT_GT(pixel.blue, 200); // from the blue part, not the first frame
        EXPECT_LT(pixel.red, 60);
    }
    // Past the end, and at the default second: still a frame.
    expectThumbnail(createVideoThumbnail(videos.landscape, 3'600'000), 320, 180);
    expectThumbnail(createVideoThumbnail(videos.landscape, 0), 320, 180);
}

TEST_F(VideoBackend, QuarterTurnGivesTheTurnedSize)
{
    expectThumbnail(createVideoThumbnail(Videos::shared().turned, 500), 180, 320);
}

TEST_F(VideoBackend, RemoteVideoOverHttpWithRanges)
{
    const auto& videos = Videos::shared();
    httplib::Server server;
    ASSERT_TRUE(server.set_mount_point("/media", videos.folder.path()));
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // Bound and listening already: a connection waits in the backlog until accepted.
    auto result = expectThumbnail(
        createVideoThumbnail("http://127.0.0.1:" + std::to_string(port) + "/media/landscape.mp4", 2500), 320, 180);
    EXPECT_NEAR(result.find("durationSec")->asNumber(), 3.0, 0.05);
    server.stop();
    serving.join();
}

TEST_F(VideoBackend, BadVideosRejectWithoutReadingOtherFiles)
{
    const auto& videos = Videos::shared();
    std::string mp4 = readFile(videos.landscape);
    std::string corrupt = mp4;
    for (size_t i = 64; i < corrupt.size(); i += 7)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "corrupt.mp4", corrupt },
        { "truncated.mp4", mp4.substr(0, 2000) },
        { "empty.mp4", "" },
        { "text.mp4", "not a video\n" },
        // Both point at a good local video; following them would make a thumbnail.
        { "playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\nfile://" + videos.landscape + "\n#EXT-X-ENDLIST\n" },
        { "concat.mp4", "ffconcat version 1.0\nfile '" + videos.landscape + "'\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(input.file(c.name), c.contents);
        auto promise = createVideoThumbnail(input.file(c.name), 0);
        ASSERT_TRUE(promise.rejection()) << "resolved";
        EXPECT_TRUE(promise.rejection()->code == "NO_FRAME" || promise.rejection()->code == "VTHUMB_ERR")
            << rejectionOf(promise);
        EXPECT_TRUE(temporaryFiles().empty());
    }
    auto missing = createVideoThumbnail(input.file("missing.mp4"), 0);
    EXPECT_EQ(missing.rejection() ? missing.rejection()->code : "resolved", "NO_FRAME");
}

// FFmpeg would open a FIFO with a blocking open and hold the method queue for good; a
// device would be read without end. Neither is a regular file, so neither is read.
TEST_F(VideoBackend, PipesAndDevicesAreRefusedAtOnce)
{
    std::string fifo = input.file("pipe.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HangWatchdog watchdog("a thumbnail of a FIFO and of /dev/zero", std::chrono::seconds(30));
    for (const std::string& location : { fifo, "file://" + fifo, std::string("/dev/zero") }) {
        SCOPED_TRACE(location);
        auto promise = createVideoThumbnail(location, 0);
        ASSERT_TRUE(promise.waitOnMain());
        ASSERT_TRUE(promise.rejection()) << "resolved";
        EXPECT_EQ(promise.rejection()->code, "NO_FRAME");
        EXPECT_EQ(promise.rejection()->message, "The video could not be opened: it is not a regular file");
        EXPECT_EQ(promise.rejection()->error, platform::Error::posix(ENOTSUP, promise.rejection()->message));
    }
    EXPECT_TRUE(temporaryFiles().empty());
}

// With no key frame before the time, the first one after it is the frame to be had.
TEST_F(VideoBackend, NoKeyFrameBeforeTheTimeTakesTheNextOne)
{
    const auto& videos = Videos::shared();
    for (const std::string& video : { videos.cutMidGroup, videos.cutMidGroupMp4 }) {
        for (double at : { 0.0, 500.0, 2500.0 }) {
            SCOPED_TRACE(video + " at " + std::to_string(at));
            auto result = expectThumbnail(createVideoThumbnail(video, at), 320, 240);
            EXPECT_NEAR(result.find("durationSec")->asNumber(), 5.04, 0.1);
            auto pixel = pixelOfFile(pathOf(result.find("path")->asString()), 160, 120);
            EXPECT_GT(pixel.blue, 200);
            EXPECT_LT(pixel.red, 60);
        }
    }
    // Without any key frame there is none to be had, and the error says so rather than
    // naming a POSIX failure.
    auto none = createVideoThumbnail(videos.withoutKeyFrame, 0);
    ASSERT_TRUE(none.rejection()) << "resolved";
    EXPECT_EQ(none.rejection()->code, "NO_FRAME");
    ASSERT_TRUE(none.rejection()->error);
    EXPECT_EQ(none.rejection()->error->domain, platform::AssetErrorDomain);
    EXPECT_EQ(none.rejection()->error->code, platform::AssetErrorNoImageAtTime);
}

// Every time past the end asks for the end, however large: never the first frame.
TEST_F(VideoBackend, HugeTimesAskForTheEnd)
{
    for (double at : { 1e19, 1e20, 1e300, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity() }) {
        SCOPED_TRACE(at);
        auto result = expectThumbnail(createVideoThumbnail(Videos::shared().landscape, at), 320, 180);
        auto pixel = pixelOfFile(pathOf(result.find("path")->asString()), 160, 90);
        EXPECT_GT(pixel.blue, 200);
        EXPECT_LT(pixel.red, 60);
    }
}

// A relative TMPDIR would make "file://relout/..." name a host; it counts as unset.
TEST_F(VideoBackend, RelativeTemporaryDirectoryIsIgnored)
{
    setenv("TMPDIR", "relout", 1);
    auto promise = createVideoThumbnail(Videos::shared().landscape, 500);
    ASSERT_TRUE(promise.value()) << rejectionOf(promise);
    std::string location = promise.value()->asDictionary().find("path")->asString();
    EXPECT_TRUE(isThumbnailLocation(location, "/tmp", "vthumb-")) << location;
    EXPECT_TRUE(std::filesystem::remove(pathOf(location)));
}

// A temporary directory named in Latin-1: the location is valid text, with the byte that
// is not UTF-8 percent-encoded, and decodes to the file written.
TEST_F(VideoBackend, LocationOfANameThatIsNotUtf8)
{
    std::string latin1 = output.file("caf\xe9 \xc3\xa9");
    ASSERT_TRUE(std::filesystem::create_directory(latin1));
    setenv("TMPDIR", latin1.c_str(), 1);
    auto promise = createVideoThumbnail(Videos::shared().landscape, 500);
    ASSERT_TRUE(promise.value()) << rejectionOf(promise);
    std::string location = promise.value()->asDictionary().find("path")->asString();
    EXPECT_TRUE(g_utf8_validate(location.c_str(), -1, nullptr)) << location;
    EXPECT_TRUE(isThumbnailLocation(location, output.path() + "/caf%E9 \xc3\xa9", "vthumb-")) << location;
    std::string name = location.substr(location.rfind('/') + 1);
    EXPECT_TRUE(std::filesystem::exists(latin1 + "/" + name));
}

} // namespace
