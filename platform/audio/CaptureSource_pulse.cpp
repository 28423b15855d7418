// A sound-server source through the asynchronous API on the process's one connection. The
// server's blocks arrive on the main loop's thread and are kept (or dropped) at once, by
// when they were captured (`CaptureTimeline`), so the capture thread never waits inside
// the sound server: it waits on the kept samples, and a wake ends that wait whatever the
// source does.
#include "platform/audio/CaptureSource.h"

#include "platform/audio/CaptureTimeline.h"
#include "platform/audio/PulseOwners.h"
#include "platform/audio/SoundServer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Asked of sources that can deliver in blocks this short (most microphones); others keep
// their own block size, which the reads do not wait on at a stop.
constexpr pa_usec_t FragmentUsec = 20'000;

constexpr size_t CompactAfterSamples = 64 * 1024;

Error captureError(int code)
{
    return Error { AudioErrorDomain, code, std::string("No audio capture source could be opened: ") + pa_strerror(code) };
}

// A record stream that the server has made, or none with an error by the deadline.
pulse::StreamPtr connectRecordStream(const SoundServer& server, const pa_sample_spec& sampleFormat,
    const std::optional<std::string>& sourceName, SoundServer::Deadline deadline, Error* error)
{
    auto fail = [&](int code) {
        if (error)
            *error = captureError(code);
        return nullptr;
    };
    SoundServerLock lock(server);
    pulse::StreamPtr stream(pa_stream_new(server.context(), "Voice recording", &sampleFormat, nullptr));
    if (!stream)
        return fail(pa_context_errno(server.context()));
    pa_stream_set_state_callback(
        stream.get(), [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        server.mainloop());
    pa_buffer_attr attributes {};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FragmentUsec, &sampleFormat));
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    if (pa_stream_connect_record(stream.get(), sourceName ? sourceName->c_str() : nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
        return fail(pa_context_errno(server.context()));
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(stream.get());
        if (state == PA_STREAM_READY)
            return stream;
        if (!PA_STREAM_IS_GOOD(state))
            return fail(pa_context_errno(server.context()));
        // A suspended server never answers; the stream is let go at the deadline.
        if (!server.waitLocked(deadline))
            return fail(PA_ERR_TIMEOUT);
    }
}

class PulseCaptureSource final : public CaptureSource {
public:
    PulseCaptureSource(std::shared_ptr<SoundServer> server, int sampleRate, int channels, pulse::StreamPtr stream)
        : server_(std::move(server))
        , channels_(static_cast<size_t>(channels))
        , timeline_(sampleRate)
    {
        SoundServerLock lock(*server_);
        stream_ = std::move(stream);
        pa_stream_set_state_callback(stream_.get(), onStateChanged, this);
        pa_stream_set_read_callback(stream_.get(), onReadable, this);
    }

    ~PulseCaptureSource() override
    {
        SoundServerLock lock(*server_);
        stream_.reset();
    }

    void setCapturing(bool capturing) override
    {
        std::lock_guard lock(mutex_);
        timeline_.setCapturing(capturing, CaptureTimeline::Clock::now());
    }

    std::optional<size_t> read(float* samples, size_t frames) override
    {
        std::unique_lock lock(mutex_);
        const size_t wanted = frames * channels_;
        changed_.wait(lock, [&] { return failed_ || woken_ || keptLocked() >= wanted; });
        if (keptLocked() >= wanted)
            return takeLocked(samples, wanted) / channels_;
        if (std::exchange(woken_, false))
            return 0;
        return std::nullopt;
    }

    size_t readAvailable(float* samples, size_t frames) override
    {
        std::lock_guard lock(mutex_);
        return takeLocked(samples, std::min(frames * channels_, keptLocked())) / channels_;
    }

    void wake() override
    {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        changed_.notify_all();
    }

private:
    size_t keptLocked() const { return kept_.size() - keptOffset_; }

    size_t takeLocked(float* samples, size_t count)
    {
        std::copy_n(kept_.data() + keptOffset_, count, samples);
        keptOffset_ += count;
        // Reads rarely end on a block's edge, so what was taken is dropped now and then
        // rather than only when nothing is left.
        if (keptOffset_ == kept_.size() || keptOffset_ >= CompactAfterSamples) {
            kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(keptOffset_));
            keptOffset_ = 0;
        }
        return count;
    }

    // On the main loop's thread. `samples` is none for a hole in the stream, which takes
    // time all the same.
    void arrived(const float* samples, size_t count)
    {
        bool added = false;
        {
            std::lock_guard lock(mutex_);
            // Whole frames only: a block never splits a frame, but be safe.
            const size_t frames = count / channels_;
            for (auto [first, length] : timeline_.arrived(frames, CaptureTimeline::Clock::now())) {
                if (!samples)
                    continue;
                const float* from = samples + first * channels_;
                kept_.insert(kept_.end(), from, from + length * channels_);
                added = true;
            }
        }
        if (added)
            changed_.notify_all();
    }

    static void onReadable(pa_stream* stream, size_t, void* opaque)
    {
        auto* self = static_cast<PulseCaptureSource*>(opaque);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            self->arrived(static_cast<const float*>(data), bytes / sizeof(float));
            pa_stream_drop(stream);
        }
    }

    static void onStateChanged(pa_stream* stream, void* opaque)
    {
        auto* self = static_cast<PulseCaptureSource*>(opaque);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            {
                std::lock_guard lock(self->mutex_);
                self->failed_ = true;
            }
            self->changed_.notify_all();
        }
        self->server_->signalAll();
    }

    const std::shared_ptr<SoundServer> server_;
    const size_t channels_;
    pulse::StreamPtr stream_;

    std::mutex mutex_;
    std::condition_variable changed_;
    CaptureTimeline timeline_;
    std::vector<float> kept_;
    size_t keptOffset_ = 0;
    bool woken_ = false;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<CaptureSource> openSoundServerCaptureSource(int sampleRate, int channels,
    const std::optional<std::string>& sourceName, Error* error)
{
    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = static_cast<uint32_t>(sampleRate);
    sampleFormat.channels = static_cast<uint8_t>(channels);
    if (!pa_sample_spec_valid(&sampleFormat)) {
        if (error)
            *error = captureError(PA_ERR_INVALID);
        return nullptr;
    }
    // One deadline for connecting and for the stream: this runs on the main thread.
    const auto deadline = SoundServer::answerDeadline();
    auto server = SoundServer::shared(error, deadline);
    if (!server)
        return nullptr;
    auto stream = connectRecordStream(*server, sampleFormat, sourceName, deadline, error);
    if (!stream)
        return nullptr;
    return std::make_unique<PulseCaptureSource>(std::move(server), sampleRate, channels, std::move(stream));
}

std::unique_ptr<CaptureSource> openDefaultCaptureSource(int sampleRate, int channels, Error* error)
{
    return openSoundServerCaptureSource(sampleRate, channels, std::nullopt, error);
}

} // namespace platform
