// Sources loaded into whichever sound server answers (the private one that the test
// command starts, or the user's), for the life of the object, so a test picks how its
// audio arrives without changing the server's default source. Where a server lacks a
// module (PipeWire's PulseAudio service has no null or sine source), a source that
// delivers the same way is made of modules it has.
#pragma once

#include "support/TemporaryFolder.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmarin::testing {

class LoadedSoundSource {
public:
    // Delivers every few milliseconds, as a microphone does.
    static std::unique_ptr<LoadedSoundSource> smallBlocks(const std::string& folder)
    {
        auto source = std::unique_ptr<LoadedSoundSource>(new LoadedSoundSource);
        if (!source->load("module-null-source", "source_name=" + source->base_ + " max_latency_msec=20", source->base_)
            && source->loadPipe(folder))
            source->feedPipe(std::chrono::milliseconds(10));
        return source;
    }

    // Delivers a large block at a time.
    static std::unique_ptr<LoadedSoundSource> largeBlocks(const std::string& folder)
    {
        auto source = std::unique_ptr<LoadedSoundSource>(new LoadedSoundSource);
        if (!source->load("module-sine-source", "source_name=" + source->base_ + " rate=44100 frequency=440", source->base_)
            && source->loadPipe(folder))
            source->feedPipe(std::chrono::seconds(1));
        return source;
    }

    // Never delivers: a pipe that nobody writes.
    static std::unique_ptr<LoadedSoundSource> silent(const std::string& folder)
    {
        auto source = std::unique_ptr<LoadedSoundSource>(new LoadedSoundSource);
        source->loadPipe(folder);
        return source;
    }

    ~LoadedSoundSource()
    {
        if (feeder_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            stop_.notify_all();
            feeder_.join();
        }
        if (pipe_ >= 0)
            close(pipe_);
        if (!module_.empty())
            runCommand("pactl unload-module " + module_ + " >/dev/null 2>&1");
    }
    LoadedSoundSource(const LoadedSoundSource&) = delete;
    LoadedSoundSource& operator=(const LoadedSoundSource&) = delete;

    bool loaded() const { return !module_.empty(); }
    // The source to record from.
    const std::string& name() const { return name_; }
    // What pactl said when no module would load.
    const std::string& error() const { return error_; }

private:
    LoadedSoundSource()
    {
        static std::atomic<int> made { 0 };
        base_ = "velmarin_test_" + std::to_string(getpid()) + "_" + std::to_string(made++);
    }

    bool load(const std::string& module, const std::string& arguments, const std::string& sourceName)
    {
        std::string output;
        if (runCommand("pactl load-module " + module + " " + arguments + " 2>&1", &output) != 0) {
            error_ += output;
            return false;
        }
        module_ = output.substr(0, output.find_first_of("\r\n"));
        name_ = sourceName;
        return true;
    }

    bool loadPipe(const std::string& folder)
    {
        pipePath_ = folder + "/" + base_ + ".fifo";
        return load("module-pipe-source",
            "source_name=" + base_ + " file=" + pipePath_ + " rate=44100 channels=1 format=float32le", base_);
    }

    // A block of sound written at once, once per block.
    void feedPipe(std::chrono::milliseconds block)
    {
        pipe_ = open(pipePath_.c_str(), O_WRONLY | O_NONBLOCK);
        if (pipe_ < 0)
            return;
        fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) & ~O_NONBLOCK);
        feeder_ = std::thread([this, block] {
            std::vector<float> samples(static_cast<size_t>(44100 * block.count() / 1000));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 441 * double(i) / 44100));
            auto next = std::chrono::steady_clock::now();
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                lock.unlock();
                const char* bytes = reinterpret_cast<const char*>(samples.data());
                size_t left = samples.size() * sizeof(float);
                while (left > 0) {
                    ssize_t written = write(pipe_, bytes, left);
                    if (written <= 0)
                        return;
                    bytes += written;
                    left -= static_cast<size_t>(written);
                }
                next += block;
                lock.lock();
                stop_.wait_until(lock, next, [this] { return stopping_; });
            }
        });
    }

    std::string base_;
    std::string name_;
    std::string module_;
    std::string error_;
    std::string pipePath_;
    int pipe_ = -1;
    std::thread feeder_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
};

} // namespace velmarin::testing
