// An audio recorder writing one file: AAC in an MPEG-4 audio (.m4a) container, from the
// default capture source. The file is made when the recorder is, and removed again if the
// recorder never records; samples are taken on a capture thread of the recorder's own.
// The file lasts as long as the recording ran (paused time not counted), and holds an AAC
// stream even when no sound came.
//
// Thread contract: create and drive it on the main thread. `pause` and `stop` never wait
// for the source's next block; `stop` returns once the file is finished. A recorder
// released without `stop` finishes its file, so the file is always complete and playable.
// The delegate's callback comes from `stop`, on the thread that called it.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>

namespace platform {

class AudioRecorder;
class CaptureSource;

// The recorder's delegate role. Its callbacks are optional; the default does nothing.
class AudioRecorderDelegate {
public:
    virtual ~AudioRecorderDelegate() = default;
    virtual void audioRecorderDidFinishRecording(AudioRecorder&, bool /*successfully*/) { }
};

// Settings keys, as the platform names them.
inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* AVEncoderAudioQualityKey = "AVEncoderAudioQualityKey";
// Values.
inline constexpr long AudioFormatMPEG4AAC = 0x61616320; // 'aac '
enum AudioQuality : long { AudioQualityMin = 0, AudioQualityLow = 0x20, AudioQualityMedium = 0x40, AudioQualityHigh = 0x60, AudioQualityMax = 0x7F };

class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // None with an error where the file cannot be made, the settings cannot be met, or no
    // capture source can be opened.
    static std::shared_ptr<AudioRecorder> make(const Url& url, const Dictionary& settings, Error* error);
    // The real recorder on a source of the caller's choosing (a synthetic one in tests);
    // `openSource` is called with the sample rate and channel count the settings ask for.
    static std::shared_ptr<AudioRecorder> makeWithSource(const Url& url, const Dictionary& settings,
        const std::function<std::unique_ptr<CaptureSource>(int sampleRate, int channels, Error* error)>& openSource,
        Error* error);

    virtual void setDelegate(std::weak_ptr<AudioRecorderDelegate> delegate) = 0;
    virtual bool prepareToRecord() = 0;
    // Starts, or continues after `pause`, into the same file.
    virtual bool record() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    // Seconds of audio in the file so far (paused time is not counted).
    virtual double currentTime() const = 0;
    virtual Url url() const = 0;
};

// The role behind `AudioRecorder::make`, so tests can install failing or synthetic ones.
class AudioRecorderFactory {
public:
    virtual ~AudioRecorderFactory() = default;
    virtual std::shared_ptr<AudioRecorder> make(const Url& url, const Dictionary& settings, Error* error) = 0;
};

} // namespace platform
