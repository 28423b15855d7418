// Doubles for audio playback.
//
// - `ManualPlaybackClock` and `ClockedNullOutputFactory`: real players (real decoding) on
//   a null output whose clock the test advances, so position and the end of playback move
//   only when the test says. Install the factory with
//   `services::ScopedService<AudioOutputFactory>`.
// - `FakeAudioPlayer` and `FakeAudioPlayerFactory`: players that decode nothing, behind
//   the real module: what the module asked of them, which files and data it opened, and
//   an end of playback the test triggers from another thread, as the output's thread
//   would. Install with `services::ScopedService<AudioPlayerFactory>`.
//
// Thread contract: every member may be called from any thread. `onStop` runs on the
// thread that stops the player.
#pragma once

#include "platform/audio/AudioOutput.h"
#include "platform/audio/AudioPlayer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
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

class FakeAudioPlayer final : public AudioPlayer {
public:
    FakeAudioPlayer(std::string source, double duration);

    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) override;
    bool prepareToPlay() override;
    bool play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;
    double currentTime() const override;
    // Taken as given, not clamped, and recorded.
    void setCurrentTime(double seconds) override;
    double duration() const override;

    // The end of playback, reported from a thread of its own; returns once it was.
    void finishOnOutputThread(bool successfully);

    // What the player was asked, in order: "prepare", "play", "pause", "stop",
    // "seek <seconds>".
    std::vector<std::string> calls() const;

    // The path opened, or "data".
    const std::string source;
    // Set before the player is handed to the code under test.
    std::function<void()> onStop;

private:
    void note(std::string call);

    mutable std::mutex mutex_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
    const double duration_;
    double time_ = 0;
    bool playing_ = false;
    std::vector<std::string> calls_;
};

// Opens registered paths as audio of a given length; any other path fails as a missing
// file does. Data is audio when it begins with "AUDIO". A path may be held back until the
// test releases it, to make a slow load.
class FakeAudioPlayerFactory final : public AudioPlayerFactory {
public:
    void addFile(const std::string& path, double duration, bool isAudio = true);
    void holdBack(const std::string& path);
    void release(const std::string& path);

    std::shared_ptr<AudioPlayer> withContentsOfURL(const Url& url, Error* error) override;
    std::shared_ptr<AudioPlayer> withData(const Data& data, Error* error) override;

    std::vector<std::string> openedPaths() const;
    std::vector<Data> openedData() const;
    std::shared_ptr<FakeAudioPlayer> lastPlayer() const;

private:
    struct File {
        double duration;
        bool isAudio;
    };
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, File> files_;
    std::map<std::string, bool> heldBack_;
    std::vector<std::string> openedPaths_;
    std::vector<Data> openedData_;
    std::shared_ptr<FakeAudioPlayer> lastPlayer_;
};

} // namespace platform::testing
