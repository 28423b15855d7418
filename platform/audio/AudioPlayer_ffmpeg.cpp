// The real player: an FFmpeg decoder feeding an output on a playback thread of its own.
//
// Every control call (play, pause, seek, stop, release) bumps `generation_`; the playback
// thread notices, drops what the output still holds and starts a fresh stream from
// `position_`. A pause therefore stops the sound at once, and a resume is a seek to where
// the sound stood. The end-of-playback callback belongs to one generation and is delivered
// under `callbackMutex_`, so after `stop` or the release returns it cannot come.
#include "platform/audio/AudioPlayer.h"

#include "platform/Services.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/AudioPlayer_decode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// About 23 ms at 44.1 kHz: short enough that the thread sees control changes promptly.
constexpr size_t ChunkFrames = 1024;

class FfmpegAudioPlayer final : public AudioPlayer {
public:
    FfmpegAudioPlayer(std::unique_ptr<AudioDecoder> decoder, std::unique_ptr<AudioOutput> output)
        : decoder_(std::move(decoder))
        , format_(decoder_->format())
        , duration_(decoder_->duration())
        , output_(std::move(output))
    {
    }

    ~FfmpegAudioPlayer() override
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            ++generation_;
            output_->wake();
        }
        changed_.notify_all();
        if (!thread_.joinable())
            return;
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach(); // released from its own callback: the thread ends by itself
        else
            thread_.join();
    }

    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) override
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }

    bool prepareToPlay() override
    {
        std::lock_guard lock(mutex_);
        startThreadLocked();
        return true;
    }

    bool play() override
    {
        {
            std::lock_guard lock(mutex_);
            startThreadLocked();
            if (playing_)
                return true;
            playing_ = true;
            ++generation_;
        }
        changed_.notify_all();
        return true;
    }

    void pause() override { halt(); }

    void stop() override
    {
        halt();
        {
            // Also after a natural end whose callback has not been delivered yet: that
            // end belongs to a generation that this makes stale, so it is not delivered.
            std::lock_guard lock(mutex_);
            ++generation_;
        }
        changed_.notify_all();
        // A callback already under way finishes before stop returns (unless stop comes from
        // the callback itself).
        if (std::this_thread::get_id() != threadId())
            std::lock_guard wait(callbackMutex_);
    }

    bool isPlaying() const override
    {
        std::lock_guard lock(mutex_);
        return playing_;
    }

    double currentTime() const override
    {
        std::lock_guard lock(mutex_);
        return positionLocked();
    }

    void setCurrentTime(double seconds) override
    {
        {
            std::lock_guard lock(mutex_);
            position_ = clampPosition(seconds);
            ++generation_;
            output_->wake();
        }
        changed_.notify_all();
    }

    double duration() const override { return duration_; }

private:
    void halt()
    {
        {
            std::lock_guard lock(mutex_);
            if (!playing_)
                return;
            position_ = positionLocked();
            playing_ = false;
            ++generation_;
            output_->wake();
        }
        changed_.notify_all();
    }

    std::thread::id threadId() const
    {
        std::lock_guard lock(mutex_);
        return thread_.get_id();
    }

    double clampPosition(double seconds) const
    {
        seconds = std::isnan(seconds) ? 0.0 : std::max(0.0, seconds);
        return duration_ > 0 ? std::min(seconds, duration_) : seconds;
    }

    // The position heard: the start of the current stream plus what the output has played.
    double positionLocked() const
    {
        if (!playing_ || !streaming_ || streamGeneration_ != generation_)
            return position_;
        return clampPosition(streamBase_ + static_cast<double>(output_->framesHeard()) / format_.sampleRate);
    }

    void startThreadLocked()
    {
        if (!thread_.joinable())
            thread_ = std::thread([this] { runPlaybackThread(); });
    }

    void runPlaybackThread()
    {
        std::vector<float> samples(ChunkFrames * static_cast<size_t>(format_.channels));
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!playing_) {
                if (streaming_) {
                    output_->halt();
                    streaming_ = false;
                }
                changed_.wait(lock);
                continue;
            }
            const uint64_t generation = generation_;
            if (!streaming_ || streamGeneration_ != generation) {
                double from = position_;
                lock.unlock();
                decoder_->seek(from);
                lock.lock();
                if (generation != generation_)
                    continue;
                output_->restart();
                streaming_ = true;
                streamGeneration_ = generation;
                streamBase_ = from;
            }
            lock.unlock();
            auto interrupted = [this, generation] { return generation_.load() != generation; };
            AudioDecoder::ReadResult result = decoder_->read(samples.data(), ChunkFrames);
            bool written = result.status == AudioDecoder::ReadStatus::Frames
                ? output_->write(samples.data(), result.frames, interrupted)
                : output_->drain(interrupted);
            lock.lock();
            if (generation != generation_)
                continue; // a control change: the loop starts over from `position_`
            if (!written) {
                replaceFailedOutputLocked();
                continue;
            }
            if (result.status == AudioDecoder::ReadStatus::Frames)
                continue;
            bool successfully = result.status == AudioDecoder::ReadStatus::End;
            // A natural end rewinds, so a new play starts from the beginning; a failure
            // stays where the sound stopped.
            position_ = successfully ? 0 : positionLocked();
            playing_ = false;
            streaming_ = false;
            output_->halt();
            const uint64_t ended = ++generation_;
            auto delegate = delegate_;
            lock.unlock();
            deliverEnd(ended, delegate, successfully);
            lock.lock();
        }
    }

    // The sound server went away: carry on from the position heard on a null output, so the
    // end of playback still comes.
    void replaceFailedOutputLocked()
    {
        position_ = positionLocked();
        streaming_ = false;
        output_ = makeNullAudioOutput(format_, PlaybackClock::steady());
    }

    void deliverEnd(uint64_t ended, const std::weak_ptr<AudioPlayerDelegate>& weakDelegate, bool successfully)
    {
        std::lock_guard callback(callbackMutex_);
        {
            std::lock_guard lock(mutex_);
            if (quit_ || generation_ != ended)
                return; // stopped, played, sought or released since
        }
        if (auto delegate = weakDelegate.lock())
            delegate->audioPlayerDidFinishPlaying(*this, successfully);
    }

    // Owned by the playback thread once it runs.
    std::unique_ptr<AudioDecoder> decoder_;
    const AudioFormat format_;
    const double duration_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex callbackMutex_;
    std::unique_ptr<AudioOutput> output_;
    std::thread thread_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
    std::atomic<uint64_t> generation_ { 0 };
    bool playing_ = false;
    bool quit_ = false;
    double position_ = 0;
    bool streaming_ = false;
    uint64_t streamGeneration_ = 0;
    double streamBase_ = 0;
};

std::shared_ptr<AudioPlayer> makePlayer(std::unique_ptr<AudioDecoder> decoder)
{
    if (!decoder)
        return nullptr;
    auto output = makeAudioOutput(decoder->format());
    return std::make_shared<FfmpegAudioPlayer>(std::move(decoder), std::move(output));
}

} // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::withContentsOfURL(const Url& url, Error* error)
{
    if (auto installed = services::get<AudioPlayerFactory>())
        return installed->withContentsOfURL(url, error);
    if (!url.isFileURL()) {
        if (error)
            *error = Error { OSStatusErrorDomain, 0x7768743f /* 'wht?' */, "Only local files can be played from a URL; load remote audio as data." };
        return nullptr;
    }
    return makePlayer(AudioDecoder::openFile(url.path().value_or(""), error));
}

std::shared_ptr<AudioPlayer> AudioPlayer::withData(const Data& data, Error* error)
{
    if (auto installed = services::get<AudioPlayerFactory>())
        return installed->withData(data, error);
    return makePlayer(AudioDecoder::openData(std::make_shared<const Data>(data), error));
}

} // namespace platform
