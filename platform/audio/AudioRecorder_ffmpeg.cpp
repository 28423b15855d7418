// The real recorder: a capture thread takes blocks of one AAC frame from the source and
// encodes them into the file as they come. A pause or a stop wakes the capture thread out
// of its wait on the source, so neither waits for the source's next block; a stop then
// encodes what the source kept up to that moment and finishes the file.
//
// A live source's sound is never encoded ahead of the time spent recording: some sources
// (the sine source of PulseAudio, some network ones) post a block before its time has
// come. Such a block waits until the recording has run long enough to hold it, and at the
// stop whatever lies beyond the recorded time is left out, so the file lasts as long as
// the recording ran.
#include "platform/audio/AudioRecorder.h"

#include "platform/audio/AudioRecorderFile.h"
#include "platform/audio/AudioRecorderSettings.h"
#include "platform/audio/CaptureSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

class FfmpegAudioRecorder final : public AudioRecorder {
public:
    FfmpegAudioRecorder(Url url, AudioRecorderFormat format, std::unique_ptr<CaptureSource> source,
        std::unique_ptr<AudioRecorderFile> file)
        : url_(std::move(url))
        , format_(format)
        , source_(std::move(source))
        , file_(std::move(file))
    {
    }

    // Released without `stop`: the file is finished all the same, so nothing recorded is
    // lost and the file plays.
    ~FfmpegAudioRecorder() override { finishRecording(); }

    void setDelegate(std::weak_ptr<AudioRecorderDelegate> delegate) override { delegate_ = std::move(delegate); }

    bool prepareToRecord() override
    {
        std::lock_guard lock(mutex_);
        return state_ != State::Stopped && !captureFailed_;
    }

    bool record() override
    {
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::Stopped || captureFailed_)
                return false;
            if (state_ != State::Recording)
                recordingSince_ = std::chrono::steady_clock::now();
            source_->setCapturing(true);
            state_ = State::Recording;
            began_ = true;
        }
        wake_.notify_all();
        if (!captureThread_.joinable())
            captureThread_ = std::thread([this] { captureOnCaptureThread(); });
        return true;
    }

    void pause() override
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Recording)
            return;
        // From here on the source drops what it delivers; what it kept before is still
        // part of the recording.
        source_->setCapturing(false);
        recordedBefore_ += std::chrono::steady_clock::now() - recordingSince_;
        state_ = State::Paused;
        source_->wake();
    }

    void stop() override
    {
        bool finished = finishRecording();
        if (auto delegate = delegate_.lock())
            delegate->audioRecorderDidFinishRecording(*this, finished);
    }

    bool isRecording() const override
    {
        std::lock_guard lock(mutex_);
        return state_ == State::Recording && !captureFailed_;
    }

    double currentTime() const override { return static_cast<double>(framesRecorded_.load()) / format_.sampleRate; }

    Url url() const override { return url_; }

private:
    enum class State { Prepared, Recording, Paused, Stopped };

    // True when the file was completed and no capture or write failure cut it short.
    bool finishRecording()
    {
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::Stopped)
                return finishedCleanly_;
            if (state_ == State::Recording)
                recordedBefore_ += std::chrono::steady_clock::now() - recordingSince_;
            state_ = State::Stopped;
            source_->setCapturing(false);
            source_->wake();
        }
        wake_.notify_all();
        if (captureThread_.joinable())
            captureThread_.join();
        source_.reset();
        if (!began_) {
            // Nothing was ever recorded: no file is left behind.
            file_->discard();
            return false;
        }
        bool completed = file_->finish();
        std::lock_guard lock(mutex_);
        finishedCleanly_ = completed && !captureFailed_;
        return finishedCleanly_;
    }

    // Frames that the time spent recording so far holds.
    long long framesRecordedTimeHoldsLocked() const
    {
        auto recorded = recordedBefore_;
        if (state_ == State::Recording)
            recorded += std::chrono::steady_clock::now() - recordingSince_;
        return static_cast<long long>(std::chrono::duration<double>(recorded).count() * format_.sampleRate);
    }

    void captureOnCaptureThread()
    {
        const auto frames = static_cast<size_t>(file_->frameSize());
        const bool live = source_->isLive();
        std::vector<float> block(frames * format_.channels);
        size_t held = 0; // frames in `block` taken from the source and not yet encoded
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return state_ == State::Recording || state_ == State::Stopped; });
                if (state_ == State::Stopped)
                    break;
            }
            if (held == 0) {
                auto taken = source_->read(block.data(), frames);
                if (!taken) {
                    markCaptureFailed();
                    break;
                }
                held = *taken;
                if (held == 0)
                    continue; // woken by a pause or a stop
            }
            if (live) {
                std::unique_lock lock(mutex_);
                const long long needed = framesRecorded_ + static_cast<long long>(held);
                while (state_ == State::Recording && framesRecordedTimeHoldsLocked() < needed) {
                    auto missing = double(needed - framesRecordedTimeHoldsLocked()) / format_.sampleRate;
                    wake_.wait_for(lock, std::chrono::duration<double>(missing));
                }
                if (state_ != State::Recording)
                    continue; // the block stays held
            }
            if (!encode(block.data(), held))
                return;
            held = 0;
        }
        // Everything the source kept up to the stop (or the failure) is recorded, as far as
        // the recorded time reaches; the last block may be short.
        long long room = std::numeric_limits<long long>::max();
        if (live) {
            std::lock_guard lock(mutex_);
            room = framesRecordedTimeHoldsLocked() - framesRecorded_;
        }
        auto encodeWithinRoom = [&](size_t count) {
            count = static_cast<size_t>(std::clamp<long long>(static_cast<long long>(count), 0, room));
            room -= static_cast<long long>(count);
            return count == 0 || encode(block.data(), count);
        };
        if (held > 0 && !encodeWithinRoom(held))
            return;
        while (room > 0) {
            size_t taken = source_->readAvailable(block.data(), frames);
            if (taken == 0 || !encodeWithinRoom(taken))
                return;
        }
    }

    bool encode(const float* samples, size_t frames)
    {
        if (!file_->encode(samples, static_cast<int>(frames))) {
            markCaptureFailed();
            return false;
        }
        framesRecorded_ += static_cast<long long>(frames);
        return true;
    }

    void markCaptureFailed()
    {
        std::lock_guard lock(mutex_);
        captureFailed_ = true;
    }

    const Url url_;
    const AudioRecorderFormat format_;
    std::weak_ptr<AudioRecorderDelegate> delegate_;
    // The file, and the source's reads, belong to the capture thread while it runs.
    std::unique_ptr<CaptureSource> source_;
    std::unique_ptr<AudioRecorderFile> file_;
    std::thread captureThread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    State state_ = State::Prepared;
    std::chrono::steady_clock::duration recordedBefore_ {};
    std::chrono::steady_clock::time_point recordingSince_;
    bool began_ = false;
    bool captureFailed_ = false;
    bool finishedCleanly_ = false;
    std::atomic<long long> framesRecorded_ { 0 };
};

} // namespace

std::shared_ptr<AudioRecorder> AudioRecorder::makeWithSource(const Url& url, const Dictionary& settings,
    const std::function<std::unique_ptr<CaptureSource>(int sampleRate, int channels, Error* error)>& openSource,
    Error* error)
{
    auto path = url.isFileURL() ? url.path() : std::nullopt;
    if (!path || path->empty()) {
        if (error)
            *error = Error::posix(EINVAL, "The recording location " + url.absoluteString() + " is not a file.");
        return nullptr;
    }
    auto format = audioRecorderFormatFromSettings(settings, error);
    if (!format)
        return nullptr;
    // The source first: where there is nothing to record from, no empty file is left.
    auto source = openSource(format->sampleRate, format->channels, error);
    if (!source)
        return nullptr;
    auto file = AudioRecorderFile::create(*path, *format, error);
    if (!file)
        return nullptr;
    return std::make_shared<FfmpegAudioRecorder>(url, *format, std::move(source), std::move(file));
}

} // namespace platform
