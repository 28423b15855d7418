// For a test program in which no sound server is reachable: PULSE_SERVER names a socket
// that nothing listens on (one that was bound and closed, as a crashed server leaves), the
// runtime folders are empty, and the client is told never to start a server of its own.
// Install it before the first test, so no connection was made before it.
#pragma once

#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmarin::testing {

class NoSoundServerEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<TemporaryFolder>();
        std::string runtime = folder_->file("runtime");
        mkdir(runtime.c_str(), 0700);
        std::string socketPath = folder_->file("native");
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(fd);
        std::string config = folder_->write("client.conf", "autospawn = no\n");
        setenv("PULSE_SERVER", ("unix:" + socketPath).c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<TemporaryFolder> folder_;
};

} // namespace velmarin::testing
