// Access to the audio capture device (the microphone).
//
// Thread contract: `requestAccessForAudio` may be called from any thread; its completion
// runs once, on a framework thread (never the main thread, never the method queue).
#pragma once

#include <functional>

namespace platform {

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    static CaptureDevice& shared();
    // Unsandboxed Linux has no prompt: the real backend grants at once.
    virtual void requestAccessForAudio(std::function<void(bool granted)> completion);
};

} // namespace platform
