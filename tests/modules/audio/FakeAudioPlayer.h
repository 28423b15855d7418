// Players on a clock the test sets, behind the real module: what the module asked of
// them, which files and data it opened, and an end of playback the test triggers from
// another thread, as the output's thread would.
#pragma once

#include "platform/audio/AudioPlayer.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace audio_testing {

class FakeAudioPlayer final : public platform::AudioPlayer {
public:
    explicit FakeAudioPlayer(std::string source, double duration)
        : source(std::move(source))
        , duration_(duration)
    {
    }

    void setDelegate(std::weak_ptr<platform::AudioPlayerDelegate> delegate) override { delegate_ = std::move(delegate); }
    bool prepareToPlay() override { return note("prepare"), true; }
    bool play() override
    {
        note("play");
        playing_ = true;
        return true;
    }
    void pause() override
    {
        note("pause");
        playing_ = false;
    }
    void stop() override
    {
        note("stop");
        playing_ = false;
        if (onStop)
            onStop();
    }
    bool isPlaying() const override { return playing_; }
    double currentTime() const override { return time_; }
    void setCurrentTime(double seconds) override
    {
        note("seek " + std::to_string(seconds));
        time_ = seconds;
    }
    double duration() const override { return duration_; }

    // The end of playback, reported from a thread of its own.
    void finishOnOutputThread(bool successfully);

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    const std::string source;
    std::function<void()> onStop;

private:
    void note(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    double duration_;
    double time_ = 0;
    bool playing_ = false;
    std::weak_ptr<platform::AudioPlayerDelegate> delegate_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Opens registered paths as audio of a given length; any other path fails as a missing
// file does. Data is audio when it begins with "AUDIO". A path may be held back until the
// test releases it, to make a slow load.
class FakeAudioPlayerFactory final : public platform::AudioPlayerFactory {
public:
    void addFile(const std::string& path, double duration, bool isAudio = true);
    void holdBack(const std::string& path);
    void release(const std::string& path);

    std::shared_ptr<platform::AudioPlayer> withContentsOfURL(const platform::Url& url, platform::Error* error) override;
    std::shared_ptr<platform::AudioPlayer> withData(const platform::Data& data, platform::Error* error) override;

    std::vector<std::string> openedPaths() const;
    std::vector<platform::Data> openedData() const;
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
    std::vector<platform::Data> openedData_;
    std::shared_ptr<FakeAudioPlayer> lastPlayer_;
};

} // namespace audio_testing
