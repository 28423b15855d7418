// An audio player for one file or one block of data: FFmpeg decodes, the output is the
// default sound-server sink, or a null output that keeps real-time pace where no sound
// server answers.
//
// Thread contract: create and drive it on the main thread. The end-of-playback callback
// comes once per natural end (or decoding failure, with `successfully` false), on the
// output's thread, never after `stop` or the player's release.
#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"

#include <memory>

namespace platform {

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
};

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // None with an error whose description says why (missing file, not audio).
    static std::shared_ptr<AudioPlayer> withContentsOfURL(const Url& url, Error* error);
    static std::shared_ptr<AudioPlayer> withData(const Data& data, Error* error);

    virtual void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) = 0;
    virtual bool prepareToPlay() = 0;
    virtual bool play() = 0;
    virtual void pause() = 0;
    // Stops and rewinds nothing: the position stays where it was.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // The position heard, in seconds; settable while playing or paused.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;
};

// The role behind the two constructors, so tests can install players on a controllable
// clock or players that fail.
class AudioPlayerFactory {
public:
    virtual ~AudioPlayerFactory() = default;
    virtual std::shared_ptr<AudioPlayer> withContentsOfURL(const Url& url, Error* error) = 0;
    virtual std::shared_ptr<AudioPlayer> withData(const Data& data, Error* error) = 0;
};

} // namespace platform
