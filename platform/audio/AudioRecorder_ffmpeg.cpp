// The real recorder: a capture thread reads blocks of one AAC frame from the source and
// encodes them into the file as they come.
#include "platform/audio/AudioRecorder.h"

#include "platform/audio/AudioRecorderFile.h"
#include "platform/audio/AudioRecorderSettings.h"
#include "platform/audio/CaptureSource.h"

#include <atomic>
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
            if (state_ == State::Paused)
                discardBeforeNextRead_ = true;
            state_ = State::Recording;
        }
        wake_.notify_all();
        if (!captureThread_.joinable())
            captureThread_ = std::thread([this] { captureOnCaptureThread(); });
        return true;
    }

    void pause() override
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Recording)
            state_ = State::Paused;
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
            state_ = State::Stopped;
        }
        wake_.notify_all();
        if (captureThread_.joinable())
            captureThread_.join();
        source_.reset();
        bool completed = file_->finish();
        std::lock_guard lock(mutex_);
        finishedCleanly_ = completed && !captureFailed_;
        return finishedCleanly_;
    }

    void captureOnCaptureThread()
    {
        const auto frames = static_cast<size_t>(file_->frameSize());
        std::vector<float> block(frames * format_.channels);
        for (;;) {
            bool discard = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return state_ == State::Recording || state_ == State::Stopped; });
                if (state_ == State::Stopped)
                    return;
                std::swap(discard, discardBeforeNextRead_);
            }
            // What the source gathered while paused (or before the first `record`) is
            // not part of the recording.
            if (discard)
                source_->discardPending();
            if (!source_->read(block.data(), frames) || !file_->encode(block.data())) {
                std::lock_guard lock(mutex_);
                captureFailed_ = true;
                return;
            }
            framesRecorded_ += static_cast<long long>(frames);
        }
    }

    const Url url_;
    const AudioRecorderFormat format_;
    std::weak_ptr<AudioRecorderDelegate> delegate_;
    // The source and the file belong to the capture thread while it runs.
    std::unique_ptr<CaptureSource> source_;
    std::unique_ptr<AudioRecorderFile> file_;
    std::thread captureThread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    State state_ = State::Prepared;
    bool discardBeforeNextRead_ = true;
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
