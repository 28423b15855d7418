// The recorder's settings dictionary read into what the encoder needs, or an error that
// says which setting cannot be met.
//
// Thread contract: any thread; reading settings touches no shared state.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace platform {

struct AudioRecorderFormat {
    int sampleRate = 44100;
    int channels = 1;
    long bitRate = 64000;
};

// Missing keys take the defaults above; unknown keys are ignored, as the platform does.
std::optional<AudioRecorderFormat> audioRecorderFormatFromSettings(const Dictionary& settings, Error* error);

// The AAC bit rate for one channel at an encoder quality (0 to 127). Medium quality gives
// 64 kbit/s, plenty for voice at 44.1 kHz.
long aacBitRatePerChannel(long quality);

} // namespace platform
