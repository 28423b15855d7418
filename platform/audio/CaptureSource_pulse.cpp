// A sound-server source through the asynchronous API on the process's one connection. The
// server's blocks arrive on the main loop's thread and are kept (or dropped, while not
// capturing) at once, so the capture thread never waits inside the sound server: it waits
// on the kept samples, and a wake ends that wait whatever the source does.
#include "platform/audio/CaptureSource.h"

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

Error captureError(int code, const std::string& what)
{
    return Error { AudioErrorDomain, code, what + ": " + pa_strerror(code) };
}

class PulseCaptureSource final : public CaptureSource {
public:
    PulseCaptureSource(std::shared_ptr<SoundServer> server, int channels)
        : server_(std::move(server))
        , channels_(static_cast<size_t>(channels))
    {
    }

    ~PulseCaptureSource() override
    {
        SoundServerLock lock(*server_);
        stream_.reset();
    }

    bool open(int sampleRate, const std::optional<std::string>& sourceName, Error* error)
    {
        pa_sample_spec sampleFormat {};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = static_cast<uint32_t>(sampleRate);
        sampleFormat.channels = static_cast<uint8_t>(channels_);
        auto fail = [&](int code) {
            if (error)
                *error = captureError(code, "No audio capture source could be opened");
            return false;
        };
        if (!pa_sample_spec_valid(&sampleFormat))
            return fail(PA_ERR_INVALID);
        SoundServerLock lock(*server_);
        stream_.reset(pa_stream_new(server_->context(), "Voice recording", &sampleFormat, nullptr));
        if (!stream_)
            return fail(pa_context_errno(server_->context()));
        pa_stream_set_state_callback(stream_.get(), onStateChanged, this);
        pa_stream_set_read_callback(stream_.get(), onReadable, this);
        pa_buffer_attr attributes {};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FragmentUsec, &sampleFormat));
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
        if (pa_stream_connect_record(stream_.get(), sourceName ? sourceName->c_str() : nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
            return fail(pa_context_errno(server_->context()));
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_.get());
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                return fail(pa_context_errno(server_->context()));
            pa_threaded_mainloop_wait(server_->mainloop());
        }
    }

    void setCapturing(bool capturing) override
    {
        std::lock_guard lock(mutex_);
        capturing_ = capturing;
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

    // On the main loop's thread.
    void keep(const float* samples, size_t count)
    {
        {
            std::lock_guard lock(mutex_);
            if (!capturing_)
                return;
            // Whole frames only: a block never splits a frame, but be safe.
            count -= count % channels_;
            kept_.insert(kept_.end(), samples, samples + count);
        }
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
            // No data with a size is a hole in the stream: nothing to keep.
            if (data)
                self->keep(static_cast<const float*>(data), bytes / sizeof(float));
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

    std::shared_ptr<SoundServer> server_;
    const size_t channels_;
    pulse::StreamPtr stream_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> kept_;
    size_t keptOffset_ = 0;
    bool capturing_ = false;
    bool woken_ = false;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<CaptureSource> openSoundServerCaptureSource(int sampleRate, int channels,
    const std::optional<std::string>& sourceName, Error* error)
{
    auto server = SoundServer::shared(error);
    if (!server)
        return nullptr;
    auto source = std::make_unique<PulseCaptureSource>(std::move(server), channels);
    if (!source->open(sampleRate, sourceName, error))
        return nullptr;
    return source;
}

std::unique_ptr<CaptureSource> openDefaultCaptureSource(int sampleRate, int channels, Error* error)
{
    return openSoundServerCaptureSource(sampleRate, channels, std::nullopt, error);
}

} // namespace platform
