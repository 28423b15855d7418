// RNMacAudio: the script's voice recorder and audio player. One recorder, one player, the
// path of the current recording and the progress timer, all read and written on the main
// queue only; `hasListeners` (from host::EventEmitter) is the one field that crosses
// threads.
//
// Queues: every exported method is entered on the host's method queue and only hands its
// work on: to the capture device (whose answer comes on a framework thread), to the main
// queue, or, for loading audio, to the global user-initiated queue (local files) or the
// remote-load queue (downloads). Each step holds the module and the promise callbacks it
// carries until it has run.
#pragma once

#include "host/EventEmitter.h"
#include "host/Module.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/foundation/Timer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class RNMacAudio final : public host::EventEmitter,
                         public platform::AudioRecorderDelegate,
                         public platform::AudioPlayerDelegate {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacAudio>& module);

    std::vector<std::string> eventNames() const override;
    void firstListenerAdded() override;
    void lastListenerRemoved() override;

    // Recording.
    void startRecording(platform::Dictionary options, host::Resolve resolve, host::Reject reject);
    void stopRecording(host::Resolve resolve, host::Reject reject);
    void pauseRecording(host::Resolve resolve, host::Reject reject);
    void resumeRecording(host::Resolve resolve, host::Reject reject);

    // Playback.
    void startPlayback(std::optional<std::string> audioPath, host::Resolve resolve, host::Reject reject);
    void pausePlayback(host::Resolve resolve, host::Reject reject);
    void resumePlayback(host::Resolve resolve, host::Reject reject);
    void stopPlayback(host::Resolve resolve, host::Reject reject);
    void seekToTime(double seconds, host::Resolve resolve, host::Reject reject);

    // The player's end of playback, on the output's thread.
    void audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully) override;

    // What the module holds, for tests. Main queue only.
    struct Snapshot {
        std::shared_ptr<platform::AudioRecorder> recorder;
        std::optional<std::string> recordingPath;
        std::shared_ptr<platform::AudioPlayer> player;
        std::shared_ptr<platform::Timer> progressTimer;
    };
    Snapshot snapshotOnMain() const;

private:
    std::shared_ptr<RNMacAudio> protectedThis();

    void emitState(const std::string& state);

    void setUpRecorderOnMain(uint64_t stopsBeforeStart, host::Resolve resolve, host::Reject reject);

    // On the global user-initiated queue for a local file, on the remote-load queue for a
    // download.
    void loadPlayer(const std::string& audioPath, bool remote, uint64_t request, host::Resolve resolve,
        host::Reject reject);
    void startPlayerOnMain(std::shared_ptr<platform::AudioPlayer> newPlayer, uint64_t request, host::Resolve resolve);
    void stopPlaybackInternal();
    void startProgressTimer();
    void emitProgress();
    void finishPlaybackOnMain(const platform::AudioPlayer* finished);

    // Main queue only.
    std::shared_ptr<platform::AudioRecorder> recorder;
    std::shared_ptr<platform::AudioPlayer> player;
    std::optional<std::string> recordingPath;
    std::shared_ptr<platform::Timer> progressTimer;
    // Which loaded player may start, main queue only. Requests are numbered in the order
    // of the script's calls. A player starts unless a later request's player has already
    // started (only a load that succeeded overtakes an earlier one) or a `stopPlayback`
    // came after its request; an overtaken load drops its player.
    uint64_t lastStartedPlaybackRequest = 0;
    uint64_t lastRequestBeforeStop = 0;

    // Method queue only: numbers the `startPlayback` calls.
    uint64_t playbackRequestsMade = 0;

    // `stopRecording` calls made (method queue only) and whose step has run (main queue
    // only). A start whose set-up comes after a stop the script made later than the start
    // records nothing more: its file is finished at once, so the microphone is not left
    // on after the script asked to stop.
    uint64_t recordingStopsRequested = 0;
    uint64_t recordingStopsDone = 0;
};
