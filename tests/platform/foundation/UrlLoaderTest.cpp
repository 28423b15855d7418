/*
 * Runs CurlUrlLoader against a local cpp-httplib server and a port that refuses connections, and
 * checks that it returns data only for a successful, complete body within its limits. LocalServer
 * binds a free loopback port in its constructor and serves from its own thread. Its slow routes
 * block on a condition variable that the destructor releases before stopping the server. A table
 * pairs each URL with the expected size, or none, covering status errors, refused connections,
 * redirect counts and schemes, the size cap, and bodies that never end, stall or trickle.
 */
#include "platform/foundation/UrlLoader_curl.h"

#include "platform/foundation/Data.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// 1 MiB (1048576 bytes); the cases at Cap and Cap + 1 test both sides of the limit.
constexpr size_t Cap = 1024 * 1024;

// An HTTP server of the test's own on 127.0.0.1.
class LocalServer {
public:
    LocalServer()
    {
        // The body is 21 bytes, the size the cases expect from /tone.
        server_.Get("/tone", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string("RIFF-not-really-audio"), "audio/wav");
        });
        // /sized/N answers with N bytes of 'x' and a declared length of N.
        server_.Get(R"(/sized/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "application/octet-stream");
        });
        server_.Get(R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            int left = std::stoi(request.matches[1]);
            // /redirect/N makes N + 1 hops before /tone: /redirect/4 goes to 3, 2, 1, 0 and then
            // /tone, which is five redirects.
            response.set_redirect(left == 0 ? "/tone" : "/redirect/" + std::to_string(left - 1));
        });
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            // Points at a file: URL, so following it would read a local file instead of the
            // network.
            response.set_redirect("file:///etc/hostname");
        });
        server_.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
            // Chunked, so no length is declared; the provider sends another 64 KiB on each call
            // without end, and only the loader's cap can stop it.
            response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'y');
                return sink.write(block.data(), block.size());
            });
        });
        server_.Get("/stalled", [this](const httplib::Request&, httplib::Response& response) {
            // The first call sends one byte; every later call blocks until stopping_ is set, so
            // the connection stays open with no progress.
            response.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write("a", 1);
                std::unique_lock lock(mutex_);
                released_.wait(lock, [this] { return stopping_; });
                return false;
            });
        });
        // One byte every half second: moving, but far under any useful speed.
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex_);
                // The predicate returns true only once stopping_ is set, which ends the stream;
                // otherwise, after 500 ms, one more byte is sent.
                if (released_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; }))
                    return false;
                return sink.write("t", 1);
            });
        });
        // Binding before the server thread starts means port_ is known when the constructor
        // returns, so url() works at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LocalServer()
    {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so a provider waiting on released_ sees it; notify_all then
            // wakes any in /stalled or /trickle before stop() and join().
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    Url url(const std::string& path) const
    {
        return *Url::URLWithString("http://127.0.0.1:" + std::to_string(port_) + path);
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
};

// A port that is bound but never listens, so connecting is refused.
class RefusingPort {
public:
    RefusingPort()
    {
        // The zeroed address has port 0, so bind lets the kernel choose a free loopback port,
        // which getsockname then reads back.
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // The port stays bound, and so taken, until the socket is closed here.
    ~RefusingPort() { ::close(socket_); }
    Url url() const { return *Url::URLWithString("http://127.0.0.1:" + std::to_string(port_) + "/tone"); }

private:
    int socket_ = -1;
    int port_ = 0;
};

} // namespace

TEST(UrlLoader, LoadsWhatIsServedAndNothingOnAnyFailure)
{
    LocalServer server;
    RefusingPort refusing;
    CurlLoaderLimits limits;
    limits.maximumSize = Cap;
    // A one-second stall limit ends the stalled case quickly; the trickle case expects no data
    // too, although a byte keeps arriving every half second.
    limits.stalledSeconds = 1;
    CurlUrlLoader loader(limits);
    struct Case {
        const char* name;
        Url url;
        std::optional<size_t> size; // none: no data
    };
    const Case cases[] = {
        { "served", server.url("/tone"), 21 },
        { "not found", server.url("/missing"), std::nullopt },
        { "connection refused", refusing.url(), std::nullopt },
        { "five redirects", server.url("/redirect/4"), 21 },
        { "six redirects", server.url("/redirect/5"), std::nullopt },
        { "redirect to another scheme", server.url("/to-file"), std::nullopt },
        { "exactly the cap", server.url("/sized/" + std::to_string(Cap)), Cap },
        { "declared length over the cap", server.url("/sized/" + std::to_string(Cap + 1)), std::nullopt },
        { "a body that never ends", server.url("/endless"), std::nullopt },
        { "a body that stalls", server.url("/stalled"), std::nullopt },
        { "a body that trickles", server.url("/trickle"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = loader.load(c.url);
        // Presence must match before the size is compared; ASSERT stops the loop at the first case
        // that differs.
        ASSERT_EQ(data.has_value(), c.size.has_value());
        if (data) {
            EXPECT_EQ(data->size(), *c.size);
        }
    }
}

TEST(UrlLoader, OnlyHttpAndHttpsAreLoadedRemotely)
{
    CurlUrlLoader loader;
    // Default limits and no server: each of these schemes is refused without any connection being
    // needed.
    for (auto text : { "file:///etc/hostname", "ftp://127.0.0.1/tone", "gopher://127.0.0.1/" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(loader.load(*Url::URLWithString(text)));
    }
}

TEST(UrlLoader, IsTheLoaderBehindDataWithContentsOfURL)
{
    LocalServer server;
    // dataWithContentsOfURL, given only a URL, returns the body served by the local server.
    auto data = dataWithContentsOfURL(server.url("/tone"));
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "RIFF-not-really-audio");
}
