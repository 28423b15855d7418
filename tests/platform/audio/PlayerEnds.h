// A player delegate that counts the ends of playback it is told of, from any thread.
#pragma once

#include "platform/audio/AudioPlayer.h"

#include <atomic>

namespace velmarin::testing {

struct PlayerEnds final : platform::AudioPlayerDelegate {
    void audioPlayerDidFinishPlaying(platform::AudioPlayer&, bool successfully) override
    {
        success = successfully;
        ++calls;
    }
    std::atomic<int> calls { 0 };
    std::atomic<bool> success { false };
};

} // namespace velmarin::testing
