// Remote assets from a local HTTP server of the test's own (127.0.0.1 only) that answers
// range requests: the frame comes back as from a local file, and failures, playlists and
// a server that never answers end in described errors within the request's time bound.
#include "platform/video/Asset.h"
#include "platform/video/VideoFactory_ffmpeg.h"

#include "VideoFixtures.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace velmarin::testing;

namespace {

class VideoServer {
public:
    VideoServer(const std::string& video, const std::string& playlist, const std::string& redirect = "")
        : video_(readFile(video))
        , playlist_(playlist)
        , redirect_(redirect)
    {
        // The whole body goes to httplib, which answers a Range header with the matching slice, so
        // the reader meets a server that serves ranges.
        server_.Get("/video.mp4", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(video_, "video/mp4");
        });
        // Served with a video content type, so the client cannot tell the playlist from a video by
        // its header and must judge it by its contents.
        server_.Get("/playlist.mp4", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(playlist_, "video/mp4");
        });
        server_.Get("/redirect.mp4", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(redirect_);
        });
        // The server's worker blocks here until the destructor sets stopping_, so only the
        // client's request timeout can end the wait; the 503 goes out only during shutdown.
        server_.Get("/stalls.mp4", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return stopping_; });
            response.status = 503;
        });
        // The logger runs on server threads while requests() reads the log on the test thread,
        // hence the lock.
        server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.path + " " + request.get_header_value("Range"));
        });
        // Any free port, bound to the loopback address only.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from bind on, so clients may connect before the accept loop runs.
    }
    // stopping_ is set under the mutex so the waiting handler cannot miss it between its check and
    // its wait. The notify then wakes that handler before the server is stopped and its thread
    // joined.
    ~VideoServer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Each as "path range".
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::string video_;
    std::string playlist_;
    std::string redirect_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::vector<std::string> requests_;
};

class RemoteVideoAsset : public ::testing::Test {
protected:
    VideoFixtures& videos = VideoFixtures::shared();
    TemporaryFolder folder;
};

TEST_F(RemoteVideoAsset, FrameComesOverRangeRequests)
{
    // The playlist is empty, since only /video.mp4 is fetched here.
    VideoServer server(videos.busy(), "");
    auto remote = Asset::assetWithURL(*Url::URLWithString(server.url("/video.mp4")));
    ASSERT_TRUE(remote);
    // 3 s, with 0.05 s allowed for container rounding.
    EXPECT_NEAR(remote->duration().seconds(), 3.0, 0.05);

    // The same size limit and time for both assets, so their frames can be compared byte for byte.
    auto frameOf = [](std::shared_ptr<Asset> asset) {
        auto generator = AssetImageGenerator::generatorWithAsset(std::move(asset));
        generator->setMaximumSize({ 320, 320 });
        Error error;
        FrameImageRef frame = generator->copyImageAtTime(seconds(2.5), &error);
        EXPECT_TRUE(frame) << error.localizedDescription.value_or("");
        return frame;
    };
    FrameImageRef frame = frameOf(remote);
    FrameImageRef local = frameOf(Asset::assetWithURL(fileURL(videos.busy())));
    ASSERT_TRUE(frame && local);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 180);
    EXPECT_TRUE(frame->rgba == local->rgba) << "the remote frame differs from the same file's local one";

    // The index sits at the end of this file, so reading it took a range request that
    // does not start at 0.
    bool rangeRequested = false;
    // A logged "/video.mp4 bytes=245000-" counts, while "/video.mp4 bytes=0-" and a request with
    // no Range header ("/video.mp4 ") do not.
    for (const auto& request : server.requests())
        rangeRequested |= request.starts_with("/video.mp4 bytes=") && !request.starts_with("/video.mp4 bytes=0-");
    EXPECT_TRUE(rangeRequested);
}

TEST_F(RemoteVideoAsset, FailuresAreDescribedAndContained)
{
    // The local file that the playlist and the redirect name; it is watched below for any opening
    // or reading.
    std::string elsewhere = copyFile(videos.segments(), folder, "elsewhere.mp4");
    // Started first so the playlist can name the server's own video too.
    VideoServer server(videos.segments(), "");
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:1.0,\nfile://" + elsewhere + "\n#EXTINF:1.0,\n"
        + server.url("/video.mp4") + "\n#EXT-X-ENDLIST\n";
    // The second server serves the playlist, and its redirect sends the client to the local file
    // by a file URL.
    VideoServer playlistServer(videos.segments(), playlist, "file://" + elsewhere);

    // Non-blocking, so the read at the end returns at once instead of waiting for an event.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, elsewhere.c_str(), IN_OPEN | IN_ACCESS), 0);
    // Made directly, with a 1.5 s request timeout, so the stalling case ends in "took too long"
    // within that bound and not through the services table.
    auto factory = ffmpeg::makeVideoFactory({ .requestTimeout = std::chrono::milliseconds(1500) });
    // `described` is text that must appear in the error's description, e.g. "404" for a path the
    // server does not have.
    struct Case {
        const char* name;
        std::string url;
        std::string described;
    } cases[] = {
        { "not found", server.url("/missing.mp4"), "404" },
        { "nothing listening", "http://127.0.0.1:9/video.mp4", "Connection refused" },
        { "playlist", playlistServer.url("/playlist.mp4"), "not supported" },
        { "redirect to a local file", playlistServer.url("/redirect.mp4"), "not supported" },
        { "server never answers", server.url("/stalls.mp4"), "took too long" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Making the asset succeeds even for a URL that fails; the failure shows only as an
        // invalid duration and in the frame request's error.
        auto asset = factory->makeAsset(*Url::URLWithString(c.url));
        ASSERT_TRUE(asset);
        EXPECT_FALSE(asset->duration().isValid());
        Error error;
        EXPECT_FALSE(factory->makeGenerator(asset)->copyImageAtTime(seconds(1), &error));
        EXPECT_NE(error.localizedDescription.value_or("").find(c.described), std::string::npos)
            << error.localizedDescription.value_or("(none)");
    }
    char buffer[4096];
    // A queued IN_OPEN or IN_ACCESS event makes read return a positive count; with none queued the
    // non-blocking read returns -1.
    EXPECT_LE(read(watch, buffer, sizeof buffer), 0) << "the local file was opened";
    close(watch);
    // The playlist names this server's /video.mp4, so no request for it means the playlist's
    // entries were never followed.
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.starts_with("/video.mp4")) << "the playlist's remote video was fetched";
}

} // namespace
