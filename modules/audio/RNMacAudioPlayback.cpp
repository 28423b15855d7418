// Playback: local loads on the global user-initiated queue, remote ones on the remote-load
// queue, then the player, the progress timer and the controls on the main queue.
#include "modules/audio/RNMacAudio.h"

#include "platform/dispatch/GlobalQueue.h"
#include "host/MethodQueue.h"
#include "modules/audio/CreationError.h"
#include "modules/audio/RemoteLoadQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <cassert>

using platform::dispatch::MainQueue;

namespace {

constexpr double progressInterval = 0.1;

std::string removingFileScheme(std::string location)
{
    static const std::string scheme = "file://";
    for (size_t at = location.find(scheme); at != std::string::npos; at = location.find(scheme, at))
        location.erase(at, scheme.size());
    return location;
}

// The location with every "file://" removed, where that names a file (as locations have
// always been read); otherwise, for a file URL, its percent-decoded path, so that the
// escaped URLs a pick returns ("a%20b.m4a", "%C3%A9.m4a") open as well.
std::string localPathForLocation(const std::string& location)
{
    std::string literal = removingFileScheme(location);
    if (!location.starts_with("file://") || platform::FileManager::defaultManager().fileExistsAtPath(literal))
        return literal;
    auto url = platform::Url::URLWithString(location);
    auto decoded = url ? url->path() : std::nullopt;
    return decoded && !decoded->empty() ? *decoded : literal;
}

} // namespace

void RNMacAudio::startPlayback(std::optional<std::string> audioPath, host::Resolve resolve, host::Reject reject)
{
    host::assertOnMethodQueue();
    if (!audioPath || audioPath->empty()) {
        reject("NO_PATH", "empty audio path");
        return;
    }
    // Tested once, case-sensitively, on the location as given.
    bool remote = audioPath->starts_with("http");
    uint64_t request = ++playbackRequestsMade;
    auto load = [self = protectedThis(), location = std::move(*audioPath), remote, request, resolve, reject] {
        self->loadPlayer(location, remote, request, resolve, reject);
    };
    // A download waits on the network; it must not hold a thread that local loads need.
    if (remote)
        audio_module::asyncOnRemoteLoadQueue(std::move(load));
    else
        platform::dispatch::globalQueue(platform::dispatch::QualityOfService::UserInitiated).async(std::move(load));
}

void RNMacAudio::loadPlayer(const std::string& audioPath, bool remote, uint64_t request,
    host::Resolve resolve, host::Reject reject)
{
    platform::Error error;
    std::shared_ptr<platform::AudioPlayer> newPlayer;
    if (remote) {
        auto url = platform::Url::URLWithString(audioPath);
        auto data = url ? platform::dataWithContentsOfURL(*url) : std::nullopt;
        if (!data) {
            reject("LOAD_FAILED", "could not load remote audio");
            return;
        }
        newPlayer = platform::AudioPlayer::withData(*data, &error);
    } else {
        newPlayer = platform::AudioPlayer::withContentsOfURL(platform::Url::fileURLWithPath(localPathForLocation(audioPath)), &error);
    }
    // The error is tested first; a player made beside it is dropped.
    if (error.isSet() || !newPlayer) {
        reject("PLAY_FAILED", audio_module::messageFor(error, "player init failed"), audio_module::errorToPass(error));
        return;
    }
    MainQueue::async([self = protectedThis(), newPlayer = std::move(newPlayer), request, resolve]() mutable {
        self->startPlayerOnMain(std::move(newPlayer), request, resolve);
    });
}

void RNMacAudio::startPlayerOnMain(std::shared_ptr<platform::AudioPlayer> newPlayer, uint64_t request, host::Resolve resolve)
{
    assert(platform::dispatch::isMainThread());
    if (request < lastStartedPlaybackRequest || request <= lastRequestBeforeStop) {
        // A later start that loaded, or a stop, has overtaken this one: what plays is what
        // the script asked for last among the starts that can play. The call still
        // succeeds, as it loaded, but sends no "playing".
        resolve(true);
        return;
    }
    lastStartedPlaybackRequest = request;
    stopPlaybackInternal();
    player = std::move(newPlayer);
    player->setDelegate(protectedThis());
    player->prepareToPlay();
    player->play();
    startProgressTimer();
    emitState("playing");
    resolve(true);
}

void RNMacAudio::stopPlaybackInternal()
{
    assert(platform::dispatch::isMainThread());
    if (progressTimer) {
        progressTimer->invalidate();
        progressTimer = nullptr;
    }
    if (player) {
        player->stop();
        player = nullptr;
    }
}

void RNMacAudio::startProgressTimer()
{
    assert(platform::dispatch::isMainThread());
    if (progressTimer)
        progressTimer->invalidate();
    // The timer holds the module until it is invalidated.
    progressTimer = platform::Timer::scheduledTimer(progressInterval, true,
        [self = protectedThis()](platform::Timer&) { self->emitProgress(); });
}

void RNMacAudio::emitProgress()
{
    assert(platform::dispatch::isMainThread());
    if (!player || !hasListeners)
        return;
    emitEvent("playerProgress",
        platform::Dictionary {
            { "currentTimeMs", player->currentTime() * 1000.0 },
            { "durationMs", player->duration() * 1000.0 },
        });
}

void RNMacAudio::pausePlayback(host::Resolve resolve, host::Reject)
{
    host::assertOnMethodQueue();
    MainQueue::async([self = protectedThis(), resolve] {
        if (self->player)
            self->player->pause();
        self->emitState("paused");
        resolve(true);
    });
}

void RNMacAudio::resumePlayback(host::Resolve resolve, host::Reject)
{
    host::assertOnMethodQueue();
    MainQueue::async([self = protectedThis(), resolve] {
        if (self->player)
            self->player->play();
        self->startProgressTimer();
        self->emitState("playing");
        resolve(true);
    });
}

void RNMacAudio::stopPlayback(host::Resolve resolve, host::Reject)
{
    host::assertOnMethodQueue();
    MainQueue::async([self = protectedThis(), requestsBefore = playbackRequestsMade, resolve] {
        // A load still running when the script stops is not to start afterwards.
        self->lastRequestBeforeStop = std::max(self->lastRequestBeforeStop, requestsBefore);
        self->stopPlaybackInternal();
        self->emitState("stopped");
        resolve(true);
    });
}

void RNMacAudio::seekToTime(double seconds, host::Resolve resolve, host::Reject)
{
    host::assertOnMethodQueue();
    MainQueue::async([self = protectedThis(), seconds, resolve] {
        // Seconds, unclamped: what a position outside the track means is the player's.
        if (self->player)
            self->player->setCurrentTime(seconds);
        resolve(true);
    });
}

void RNMacAudio::audioPlayerDidFinishPlaying(platform::AudioPlayer& finished, bool)
{
    // Only the identity travels, to tell the finished player from a newer one; it is
    // never dereferenced.
    MainQueue::async([self = protectedThis(), finished = &finished] { self->finishPlaybackOnMain(finished); });
}

void RNMacAudio::finishPlaybackOnMain(const platform::AudioPlayer* finished)
{
    assert(platform::dispatch::isMainThread());
    // A newer player started between the end and this step plays on: its start already
    // told the script "playing", and stopping it would silence what was asked for last.
    if (player && player.get() != finished)
        return;
    stopPlaybackInternal();
    emitState("stopped");
}
