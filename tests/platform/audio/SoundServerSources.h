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
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <functional>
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

    // Delivers a block at the end of the time it stands for, as a source that buffers a
    // second does: the sound of each moment is a tone where `toneAt` says so, else silence.
    // Every server has the pipe source this needs.
    static std::unique_ptr<LoadedSoundSource> lateBlocks(const std::string& folder, std::chrono::milliseconds block,
        std::function<bool(std::chrono::steady_clock::time_point)> toneAt)
    {
        auto source = std::unique_ptr<LoadedSoundSource>(new LoadedSoundSource);
        if (source->loadPipe(folder))
            source->feedPipe(block, std::move(toneAt));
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

    // A block of sound written at once, once per block: at the start of the time it stands
    // for, or, with `toneAt`, at its end.
    void feedPipe(std::chrono::milliseconds block, std::function<bool(std::chrono::steady_clock::time_point)> toneAt = {})
    {
        pipe_ = open(pipePath_.c_str(), O_WRONLY | O_NONBLOCK);
        if (pipe_ < 0)
            return;
        // Writes stay non-blocking: once nothing records from the source, the server stops
        // reading the pipe, and the feeder must still notice that it is to stop.
        feeder_ = std::thread([this, block, toneAt = std::move(toneAt)] {
            const size_t frames = static_cast<size_t>(44100 * block.count() / 1000);
            std::vector<float> samples(frames);
            auto tone = [](long long n) { return static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 441 * double(n) / 44100)); };
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = tone(static_cast<long long>(i));
            const auto origin = std::chrono::steady_clock::now();
            auto next = origin;
            long long written = 0;
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                if (toneAt) {
                    next += block;
                    stop_.wait_until(lock, next, [this] { return stopping_.load(); });
                    if (stopping_)
                        break;
                    for (size_t i = 0; i < frames; ++i) {
                        auto at = origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(double(written + static_cast<long long>(i)) / 44100));
                        samples[i] = toneAt(at) ? tone(written + static_cast<long long>(i)) : 0.0f;
                    }
                    written += static_cast<long long>(frames);
                }
                lock.unlock();
                const char* bytes = reinterpret_cast<const char*>(samples.data());
                size_t left = samples.size() * sizeof(float);
                while (left > 0) {
                    ssize_t count = write(pipe_, bytes, left);
                    if (count < 0 && errno == EAGAIN) {
                        if (stopping_)
                            return;
                        pollfd writable { pipe_, POLLOUT, 0 };
                        poll(&writable, 1, 50);
                        continue;
                    }
                    if (count <= 0)
                        return;
                    bytes += count;
                    left -= static_cast<size_t>(count);
                }
                lock.lock();
                if (!toneAt) {
                    next += block;
                    stop_.wait_until(lock, next, [this] { return stopping_.load(); });
                }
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
    std::atomic<bool> stopping_ { false };
};

} // namespace velmarin::testing
