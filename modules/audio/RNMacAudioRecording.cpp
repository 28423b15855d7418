// Recording: the permission request on the method queue, its answer on the framework's
// thread, and the recorder's set-up and controls on the main queue.
#include "modules/audio/RNMacAudio.h"

#include "platform/audio/CaptureDevice.h"
#include "host/MethodQueue.h"
#include "modules/audio/CreationError.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"

#include <cassert>

using platform::dispatch::MainQueue;

namespace {

// The settings of every recording: AAC, 44.1 kHz, one channel, medium quality.
platform::Dictionary voiceRecorderSettings()
{
    return platform::Dictionary {
        { platform::AVFormatIDKey, static_cast<unsigned>(platform::AudioFormatMPEG4AAC) },
        { platform::AVSampleRateKey, 44100.0 },
        { platform::AVNumberOfChannelsKey, 1 },
        { platform::AVEncoderAudioQualityKey, static_cast<long long>(platform::AudioQualityMedium) },
    };
}

} // namespace

void RNMacAudio::startRecording(platform::Dictionary, host::Resolve resolve, host::Reject reject)
{
    host::assertOnMethodQueue();
    uint64_t stopsBeforeStart = recordingStopsRequested;
    // Asked on every start: access may have been withdrawn since the last one.
    platform::CaptureDevice::shared().requestAccessForAudio([self = protectedThis(), stopsBeforeStart, resolve, reject](bool granted) {
        if (!granted) {
            // Refused: settle here; a recording under way goes on untouched.
            reject("NO_MIC_PERMISSION", "Microphone permission denied");
            return;
        }
        MainQueue::async([self, stopsBeforeStart, resolve, reject] { self->setUpRecorderOnMain(stopsBeforeStart, resolve, reject); });
    });
}

void RNMacAudio::setUpRecorderOnMain(uint64_t stopsBeforeStart, host::Resolve resolve, host::Reject reject)
{
    assert(platform::dispatch::isMainThread());
    // A stop made after this start has already run: record, but end at once, and leave
    // the module's recording state as that stop (or a later start) left it.
    const bool overtakenByStop = recordingStopsDone > stopsBeforeStart;
    try {
        auto caches = platform::FileManager::defaultManager().urlsForDirectory(platform::SearchPathDirectory::Caches);
        if (caches.empty()) {
            recorder = nullptr;
            reject("RECORDER_INIT_FAILED", "recorder init failed");
            return;
        }
        auto fileName = "voice-" + platform::ProcessInfo::processInfo().globallyUniqueString() + ".m4a";
        platform::Url fileUrl = caches.front().URLByAppendingPathComponent(fileName);

        platform::Error error;
        // Replacing the recorder releases the one before without `stop`; a released
        // recorder finishes its own file.
        auto made = platform::AudioRecorder::make(fileUrl, voiceRecorderSettings(), &error);
        if (!overtakenByStop)
            recorder = made;
        // The error is tested first: it fails the start even beside a recorder, which then
        // stays in `recorder`.
        if (error.isSet() || !made) {
            reject("RECORDER_INIT_FAILED", audio_module::messageFor(error, "recorder init failed"),
                audio_module::errorToPass(error));
            return;
        }
        made->setDelegate(protectedThis());
        made->prepareToRecord();
        if (!made->record()) {
            reject("RECORD_FAILED", "could not start recording");
            return;
        }
        if (overtakenByStop) {
            made->stop();
            resolve(platform::Dictionary { { "path", fileUrl.path().value_or("") } });
            return;
        }
        recordingPath = fileUrl.path();
        resolve(platform::Dictionary { { "path", recordingPath.value_or("") } });
    } catch (const platform::Exception& exception) {
        reject("RECORD_EXCEPTION", exception.reason());
    }
}

void RNMacAudio::stopRecording(host::Resolve resolve, host::Reject)
{
    host::assertOnMethodQueue();
    ++recordingStopsRequested;
    MainQueue::async([self = protectedThis(), resolve] {
        ++self->recordingStopsDone;
        auto path = self->recordingPath;
        if (self->recorder) {
            self->recorder->stop();
            self->recorder = nullptr;
        }
        self->recordingPath = std::nullopt;
        if (path)
            resolve(platform::Dictionary { { "filePath", *path } });
        else
            resolve(platform::Dictionary {});
    });
}

void RNMacAudio::pauseRecording(host::Resolve resolve, host::Reject)
{
    host::assertOnMethodQueue();
    MainQueue::async([self = protectedThis(), resolve] {
        if (self->recorder)
            self->recorder->pause();
        resolve(true);
    });
}

void RNMacAudio::resumeRecording(host::Resolve resolve, host::Reject)
{
    host::assertOnMethodQueue();
    MainQueue::async([self = protectedThis(), resolve] {
        if (self->recorder)
            self->recorder->record();
        resolve(true);
    });
}
