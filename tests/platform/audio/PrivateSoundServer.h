// A PulseAudio server of the test's own, with null devices only (a null sink, a null
// source as the default), for tests that suspend it, kill it or count its streams, which
// they must not do to a server other tests share. While it lives, the process's
// PULSE_SERVER names it, so the sound-server connection made next is to it.
#pragma once

#include "platform/audio/SoundServer.h"
#include "support/TemporaryFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmarin::testing {

class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        address_ = "unix:" + folder_.path() + "/pulse/native";
        std::vector<std::string> arguments { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--disallow-exit", "--disable-shm=true", "--use-pid-file=false",
            "-L", "module-native-protocol-unix auth-anonymous=1",
            "-L", "module-null-sink sink_name=velmarin_null",
            "-L", "module-null-source source_name=velmarin_mic max_latency_msec=20" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (const char* before = std::getenv("PULSE_SERVER"))
            serverBefore_ = before;
        std::vector<std::string> variables { "XDG_RUNTIME_DIR=" + folder_.path(), "HOME=" + folder_.path(), "PATH=/usr/bin:/bin" };
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = folder_.file("pulseaudio.log");
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        setenv("PULSE_SERVER", address_.c_str(), 1);
        for (int i = 0; pid_ > 0 && i < 100 && !answers(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        started_ = pid_ > 0 && answers() && pactl("set-default-source velmarin_mic") == 0;
    }

    // Killed, and the process's connection has noticed, so the next test connects anew;
    // PULSE_SERVER is as it was.
    ~PrivateSoundServer()
    {
        kill();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (platform::SoundServer::shared(nullptr) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (serverBefore_)
            setenv("PULSE_SERVER", serverBefore_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool started() const { return started_; }
    std::string log() const
    {
        std::string text;
        runCommand("cat '" + folder_.file("pulseaudio.log") + "'", &text);
        return text;
    }

    void suspend() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }
    // Gone at once, as after a crash.
    void kill()
    {
        if (pid_ <= 0)
            return;
        signal(SIGCONT);
        signal(SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Streams that the server holds: "sink-inputs" (playback) or "source-outputs"
    // (recording); -1 where it does not answer.
    int count(const std::string& kind) const
    {
        std::string output;
        if (runCommand("pactl --server='" + address_ + "' list short " + kind + " 2>/dev/null", &output) != 0)
            return -1;
        int lines = 0;
        for (char c : output)
            lines += c == '\n';
        return lines;
    }

    // Waits, generously, for the server to hold `expected` streams of a kind; the count
    // it holds at the end.
    int awaitCount(const std::string& kind, int expected) const
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int now = count(kind);
        while (now != expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = count(kind);
        }
        return now;
    }

private:
    bool answers() const { return pactl("info") == 0; }
    int pactl(const std::string& command) const
    {
        return runCommand("pactl --server='" + address_ + "' " + command + " >/dev/null 2>&1");
    }
    void signal(int number)
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }

    TemporaryFolder folder_;
    std::string address_;
    std::optional<std::string> serverBefore_;
    pid_t pid_ = -1;
    bool started_ = false;
};

} // namespace velmarin::testing
