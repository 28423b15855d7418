// The recorder settings of a voice clip (AAC, 44.1 kHz, one channel, medium quality), for
// tests and benchmarks that make recorders themselves.
//
// Thread contract: any thread; it makes a new value each call.
#pragma once

#include "platform/audio/AudioRecorder.h"
#include "platform/foundation/Value.h"

namespace platform::testing {

inline Dictionary voiceSettings()
{
    return Dictionary {
        { AVFormatIDKey, static_cast<unsigned>(AudioFormatMPEG4AAC) },
        { AVSampleRateKey, 44100.0 },
        { AVNumberOfChannelsKey, 1 },
        { AVEncoderAudioQualityKey, static_cast<long long>(AudioQualityMedium) },
    };
}

} // namespace platform::testing
