// RNMacImageThumb: the native module through which the script turns pictures and video
// frames into JPEG files in the temporary directory.
//
// Thread contract: both methods are entered on the host's method queue and do all their
// work there, synchronously, settling their promise before they return. The module keeps
// no state; everything a call makes is owned by that call and freed when it returns.
#pragma once

#include "host/Module.h"

#include <optional>
#include <string>

class RNMacImageThumb : public host::Module {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacImageThumb>& module)
    {
        module.promise("compress", &RNMacImageThumb::compress);
        module.promise("createVideoThumbnail", &RNMacImageThumb::createVideoThumbnail);
    }

    // Scales the image at `uri` down to fit the bounds (never up) and writes it as
    // "thumb-<unique>.jpg"; resolves with "file://" + its path.
    void compress(std::optional<std::string> uri, double maxWidth, double maxHeight, double quality,
        host::Resolve resolve, host::Reject reject);

    // Writes one frame of the video at `url`, fitted within 320 x 320, as
    // "vthumb-<unique>.jpg"; resolves with { path, width, height, durationSec }.
    void createVideoThumbnail(std::optional<std::string> url, double timeStampMs, host::Resolve resolve,
        host::Reject reject);
};
