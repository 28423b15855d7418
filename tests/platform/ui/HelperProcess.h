// Runs the ApplicationMain helper program as a child process with an environment of the
// test's choosing, and waits for it by pumping the main loop (no blocking wait, so a
// hang becomes a failure at the deadline). The child is killed if the test ends first.
#pragma once

#include "platform/testing/RunLoopTesting.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmarin::testing {

// Variables to set; std::nullopt removes one from the inherited environment.
using Environment = std::map<std::string, std::optional<std::string>>;

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HelperProcess {
public:
    HelperProcess(const std::vector<std::string>& arguments, const Environment& environment, const std::string& stderrPath)
    {
        gchar** envp = g_get_environ();
        for (const auto& [name, value] : environment)
            envp = value ? g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(envp, name.c_str());
        std::vector<gchar*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<gchar*>(argument.c_str()));
        argv.push_back(nullptr);
        int errorFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        GError* error = nullptr;
        bool spawned = g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
            nullptr, -1, -1, errorFd, nullptr, nullptr, 0, &pid_, nullptr, nullptr, nullptr, &error);
        close(errorFd);
        g_strfreev(envp);
        if (!spawned) {
            std::string message = error ? error->message : "spawn failed";
            g_clear_error(&error);
            throw std::runtime_error(message);
        }
        watch_ = g_child_watch_add(pid_, onExit, this);
    }

    ~HelperProcess()
    {
        if (!exitStatus_) {
            kill(pid_, SIGKILL);
            platform::testing::runMainUntil([this] { return exitStatus_.has_value(); }, std::chrono::seconds(5));
        }
        if (!exitStatus_)
            g_source_remove(watch_);
        g_spawn_close_pid(pid_);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The exit status, or none where the child had not ended by the deadline (or was
    // ended by a signal: -1).
    std::optional<int> waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        platform::testing::runMainUntil([this] { return exitStatus_.has_value(); }, deadline);
        return exitStatus_;
    }
    bool hasExited() const { return exitStatus_.has_value(); }
    GPid pid() const { return pid_; }

private:
    static void onExit(GPid, gint waitStatus, gpointer self)
    {
        auto& process = *static_cast<HelperProcess*>(self);
        process.exitStatus_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }

    GPid pid_ = 0;
    guint watch_ = 0;
    std::optional<int> exitStatus_;
};

} // namespace velmarin::testing
