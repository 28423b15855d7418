// Method queues per module through the real application and its modules: a video
// thumbnail whose server accepts and never answers holds neither another module's calls
// nor the end of the process.
#include "support/TemporaryBundle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A server that accepts connections (the kernel completes them) and never answers.
class SilentServer {
public:
    SilentServer()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 16) != 0
            || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (socket_ >= 0)
            ::close(socket_);
    }
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

} // namespace

TEST(ModuleQueuesProcess, StalledThumbnailHoldsNeitherAudioNorTheEnd)
{
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    velmarin::testing::TemporaryBundle bundle { VELMARIN_EXECUTABLE };
    bundle.writeResource("Info.ini", velmarin::testing::ApplicationInfo);
    bundle.writeResource("main.jsbundle", R"js(
        Host.registerApplication('Velmarin', () => {
            let thumbnail = "pending";
            Host.modules.RNMacImageThumb.createVideoThumbnail("http://127.0.0.1:)js" + std::to_string(server.port()) + R"js(/clip.mp4", 0)
                .then(() => { thumbnail = "made"; }, (e) => { thumbnail = e.code; });
            setTimeout(async () => {
                await Host.modules.RNMacAudio.stopPlayback();
                console.log("stopPlayback answered, thumbnail", thumbnail);
                Host.quit(0);
            }, 100);
        });
    )js");
    std::string output;
    int status = velmarin::testing::runCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 '" + bundle.executable() + "' 2>&1", &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("stopPlayback answered, thumbnail pending"), std::string::npos) << output;
}
