// Doubles for audio playback.
//
// - `ManualPlaybackClock` and `ClockedNullOutputFactory`: real players (real decoding) on
//   a null output whose clock the test advances, so position and the end of playback move
//   only when the test says. Install the factory with
//   `services::ScopedService<AudioOutputFactory>`.
// - `FakeAudioPlayer` and `FakeAudioPlayerFactory`: players that decode nothing, whose
//   time, duration, play result and end the test sets, for module tests. Install with
//   `services::ScopedService<AudioPlayerFactory>`.
//
// Thread contract: every member may be called from any thread. `FakeAudioPlayer::finish`
// runs the delegate on a thread of its own, like a framework callback thread.
#pragma once

#include "platform/audio/AudioOutput.h"
#include "platform/audio/AudioPlayer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

class ManualPlaybackClock final : public PlaybackClock {
public:
    double now() const override;
    uint64_t wakes() const override;
    void waitUntil(double deadline, uint64_t wakesSeen) override;
    void wake() override;

    void advance(double seconds);
    // Waits until `count` threads wait on the clock: outputs that are full and need time
    // to pass. True when they did before the deadline.
    bool waitForWaiting(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    double now_ = 0;
    uint64_t wakes_ = 0;
    // Deadline and wakes seen of each thread waiting now.
    std::list<std::pair<double, uint64_t>> waiting_;
};

class ClockedNullOutputFactory final : public AudioOutputFactory {
public:
    explicit ClockedNullOutputFactory(std::shared_ptr<PlaybackClock> clock);
    std::unique_ptr<AudioOutput> makeOutput(const AudioFormat& format) override;

private:
    std::shared_ptr<PlaybackClock> clock_;
};

enum class FinishDelivery {
    UnlessStopped, // as the real player: nothing after `stop`
    Always, // a callback that was already on its way when the player was stopped
};

class FakeAudioPlayer final : public AudioPlayer {
public:
    explicit FakeAudioPlayer(double duration = 2.5);

    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) override;
    bool prepareToPlay() override;
    // Starts playing when the play result is true; answers the play result.
    bool play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;
    double currentTime() const override;
    // Taken as given, not clamped, and recorded.
    void setCurrentTime(double seconds) override;
    double duration() const override;

    void setPosition(double seconds);
    void setDuration(double seconds);
    void setPlayResult(bool result);
    // Calls the delegate's end of playback on a new thread and waits for it. True when a
    // delegate was called.
    bool finish(bool successfully, FinishDelivery delivery = FinishDelivery::UnlessStopped);

    // What the player was asked, in order: "prepareToPlay", "play", "pause", "stop",
    // "setCurrentTime <seconds>".
    std::vector<std::string> calls() const;
    std::vector<double> seeks() const;
    bool wasStopped() const;
    bool hasDelegate() const;
    // The thread that last called the delegate.
    std::optional<std::thread::id> finishThread() const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
    double duration_;
    double position_ = 0;
    bool playResult_ = true;
    bool playing_ = false;
    bool stopped_ = false;
    std::vector<std::string> calls_;
    std::vector<double> seeks_;
    std::optional<std::thread::id> finishThread_;
};

class FakeAudioPlayerFactory final : public AudioPlayerFactory {
public:
    struct Request {
        std::optional<Url> url;
        std::optional<Data> data;
    };

    std::shared_ptr<AudioPlayer> withContentsOfURL(const Url& url, Error* error) override;
    std::shared_ptr<AudioPlayer> withData(const Data& data, Error* error) override;

    // Duration of the players made from now on.
    void setDuration(double seconds);
    // The next creation makes no player and sets `error` where given.
    void failNext(std::optional<Error> error);
    // The next creation makes a player and sets an error all the same.
    void failNextWithPlayer(Error error);
    // Runs on the creating thread before each creation; a test may block there to hold
    // a load back.
    void setBeforeCreate(std::function<void(const Request&)> hook);

    std::vector<Request> requests() const;
    std::vector<std::shared_ptr<FakeAudioPlayer>> players() const;
    std::shared_ptr<FakeAudioPlayer> lastPlayer() const;

private:
    struct Failure {
        std::optional<Error> error;
        bool withPlayer = false;
    };
    std::shared_ptr<AudioPlayer> create(Request request, Error* error);

    mutable std::mutex mutex_;
    double duration_ = 2.5;
    std::vector<Failure> failures_;
    std::function<void(const Request&)> beforeCreate_;
    std::vector<Request> requests_;
    std::vector<std::shared_ptr<FakeAudioPlayer>> players_;
};

} // namespace platform::testing
