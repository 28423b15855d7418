// The default PulseAudio sink through the asynchronous API, on the process's one
// sound-server connection. An output holds no stream until it plays: the player thread
// blocks on the main loop's condition until the server asks for data; a pause or seek
// drops the stream so queued sound stops at once, and the next start makes a fresh one
// whose clock begins at zero.
#include "platform/audio/AudioOutput.h"

#include "platform/Services.h"
#include "platform/audio/PulseOwners.h"
#include "platform/audio/SoundServer.h"

#include <algorithm>
#include <optional>
#include <pulse/pulseaudio.h>
#include <string>

namespace platform {
namespace {

constexpr pa_usec_t TargetLatencyUsec = 100'000;

class PulseOutput final : public AudioOutput {
public:
    // Returns none when the sample spec is invalid, filling error if one is given, or when
    // SoundServer::shared fails. No stream exists until restart.
    static std::unique_ptr<PulseOutput> connect(const AudioFormat& format, Error* error)
    {
        pa_sample_spec sampleFormat {};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = static_cast<uint32_t>(format.sampleRate);
        sampleFormat.channels = static_cast<uint8_t>(format.channels);
        if (!pa_sample_spec_valid(&sampleFormat)) {
            if (error)
                *error = Error { OSStatusErrorDomain, PA_ERR_INVALID, "The sound format is not supported by the sound server." };
            return nullptr;
        }
        auto server = SoundServer::shared(error);
        if (!server)
            return nullptr;
        return std::unique_ptr<PulseOutput>(new PulseOutput(sampleFormat, std::move(server)));
    }

    ~PulseOutput() override
    {
        // The stream is freed under the server lock because its callbacks, which point at this
        // output, run on the main loop thread.
        SoundServerLock lock(*server_);
        stream_.reset();
    }

    void restart() override
    {
        SoundServerLock lock(*server_);
        // Releasing the old stream drops whatever it still queued, and the counters restart so
        // that framesHeard begins at 0.
        stream_.reset();
        frozenHeard_.reset();
        written_ = 0;
        lastHeard_ = 0;
        pa_channel_map map;
        // Default channel order for the count, e.g. front-left and front-right for 2.
        pa_channel_map_init_auto(&map, sampleFormat_.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_.reset(pa_stream_new(server_->context(), "Playback", &sampleFormat_, &map));
        // With stream_ null, streamUsable is false, so write returns false.
        if (!stream_)
            return; // write reports the failure
        // State changes and the server's requests for data both signal the main loop, so a write
        // waiting below checks again.
        pa_stream_set_state_callback(stream_.get(), signalLoop, this);
        pa_stream_set_write_callback(stream_.get(), [](pa_stream*, size_t, void* self) { signalLoop(nullptr, self); }, this);
        pa_buffer_attr attributes;
        attributes.maxlength = static_cast<uint32_t>(-1);
        // The target buffer is a tenth of a second: at 44100 Hz stereo float, 4410 frames x 8
        // bytes = 35280 bytes.
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TargetLatencyUsec, &sampleFormat_));
        // The value (uint32_t)-1 lets the server choose its own value for the remaining fields.
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(-1);
        // Interpolated, self-updating timing lets pa_stream_get_time answer between server
        // updates.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_.get(), nullptr, &attributes, flags, nullptr, nullptr) < 0)
            stream_.reset();
    }

    void halt() override
    {
        SoundServerLock lock(*server_);
        // The heard count is frozen before the stream goes, so framesHeard reports the stop
        // position until the next restart.
        frozenHeard_ = heardLocked();
        stream_.reset();
    }

    bool write(const float* samples, size_t frames, const OutputInterrupt& interrupted) override
    {
        // The lock is held throughout. pa_threaded_mainloop_wait releases it while waiting, which
        // lets callbacks and wake run.
        SoundServerLock lock(*server_);
        const size_t frameSize = pa_frame_size(&sampleFormat_);
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
        size_t remaining = frames;
        while (remaining > 0) {
            if (interrupted())
                return false;
            heardLocked(); // kept recent for the moment the server goes away
            if (!streamUsable())
                return false;
            // Until the server makes the stream ready, the thread waits for the state callback to
            // signal.
            if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
                pa_threaded_mainloop_wait(server_->mainloop());
                continue;
            }
            // Counted in whole frames; zero means the buffer is full, so the thread waits for the
            // next request.
            size_t writable = pa_stream_writable_size(stream_.get()) / frameSize;
            if (writable == 0) {
                pa_threaded_mainloop_wait(server_->mainloop());
                continue;
            }
            size_t count = std::min(writable, remaining);
            // A refused write returns false, and only the frames written before it stay counted in
            // written_.
            if (pa_stream_write(stream_.get(), bytes, count * frameSize, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return false;
            bytes += count * frameSize;
            remaining -= count;
            written_ += static_cast<int64_t>(count);
        }
        return true;
    }

    bool drain(const OutputInterrupt& interrupted) override
    {
        SoundServerLock lock(*server_);
        // With no stream, or nothing written since restart, there is nothing to wait for.
        if (!stream_ || written_ == 0)
            return true;
        if (!streamUsable())
            return false;
        pulse::OperationPtr operation(
            pa_stream_drain(stream_.get(), [](pa_stream*, int, void* self) { signalLoop(nullptr, self); }, this));
        if (!operation)
            return false;
        // The drain callback only signals, and this loop polls the operation's state after each
        // wake.
        while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
            heardLocked();
            if (interrupted() || !streamUsable()) {
                pa_operation_cancel(operation.get());
                return false;
            }
            pa_threaded_mainloop_wait(server_->mainloop());
        }
        // True only when the server finished the drain.
        return pa_operation_get_state(operation.get()) == PA_OPERATION_DONE;
    }

    int64_t framesHeard() const override
    {
        SoundServerLock lock(*server_);
        return frozenHeard_ ? *frozenHeard_ : heardLocked();
    }

    void wake() override
    {
        SoundServerLock lock(*server_);
        server_->signalAll();
    }

    const char* kind() const override { return "pulse"; }

private:
    PulseOutput(const pa_sample_spec& sampleFormat, std::shared_ptr<SoundServer> server)
        : sampleFormat_(sampleFormat)
        , server_(std::move(server))
    {
    }

    static void signalLoop(pa_stream*, void* self)
    {
        static_cast<PulseOutput*>(self)->server_->signalAll();
    }

    bool streamUsable() const
    {
        // A stream that is still connecting counts as usable; a failed or terminated stream or
        // connection does not.
        return stream_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(server_->context()))
            && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()));
    }

    // What the stream's clock says was heard; once the stream has failed (the server
    // went away), what it said last, so the position does not jump back.
    int64_t heardLocked() const
    {
        if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
            return lastHeard_;
        pa_usec_t time = 0;
        if (pa_stream_get_time(stream_.get(), &time) < 0)
            return lastHeard_; // no timing information yet
        // Microseconds become frames: 500000 us at 44100 Hz gives 22050 frames.
        auto frames = static_cast<int64_t>(time * sampleFormat_.rate / 1'000'000);
        // Never more than was written and never below the last answer, so the position only moves
        // forward within a stream.
        lastHeard_ = std::max(lastHeard_, std::min(frames, written_));
        return lastHeard_;
    }

    const pa_sample_spec sampleFormat_;
    const std::shared_ptr<SoundServer> server_;
    pulse::StreamPtr stream_;
    int64_t written_ = 0;
    std::optional<int64_t> frozenHeard_;
    mutable int64_t lastHeard_ = 0;
};

class DefaultOutputFactory final : public AudioOutputFactory {
public:
    std::unique_ptr<AudioOutput> makeOutput(const AudioFormat& format) override
    {
        // Any failure to reach the server falls through to a null output on the steady clock, so
        // this factory always gives an output.
        if (auto pulse = makePulseAudioOutput(format, nullptr))
            return pulse;
        return makeNullAudioOutput(format, PlaybackClock::steady());
    }
};

} // namespace

std::unique_ptr<AudioOutput> makePulseAudioOutput(const AudioFormat& format, Error* error)
{
    return PulseOutput::connect(format, error);
}

std::unique_ptr<AudioOutput> makeAudioOutput(const AudioFormat& format)
{
    // An installed factory decides alone: its result is returned as it is, with no fall-back to
    // the default.
    if (auto installed = services::get<AudioOutputFactory>())
        return installed->makeOutput(format);
    DefaultOutputFactory real;
    return real.makeOutput(format);
}

} // namespace platform
