// createVideoThumbnail through the real FFmpeg backend, on videos made at test time.
#include "MediaModuleTesting.h"

#include "../../platform/graphics/ImageFixtures.h"

#include <httplib.h>
#include <thread>

using namespace velmarin::testing;

namespace {

struct Videos {
    TemporaryFolder folder;
    std::string landscape; // 640 x 360, 3 s, red for 1 s then blue, key frames every second
    std::string turned; // the same with a quarter-turn display matrix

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

} // namespace
