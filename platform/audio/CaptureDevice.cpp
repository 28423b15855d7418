#include "platform/audio/CaptureDevice.h"

#include "platform/Services.h"
#include "platform/dispatch/GlobalQueue.h"

namespace platform {

CaptureDevice& CaptureDevice::shared()
{
    if (auto installed = services::get<CaptureDevice>())
        return *installed;
    static CaptureDevice device;
    return device;
}

void CaptureDevice::requestAccessForAudio(std::function<void(bool granted)> completion)
{
    // Unsandboxed, nothing asks the user; the answer still comes on a framework thread,
    // as callers are written for.
    dispatch::globalQueue(dispatch::QualityOfService::Utility).async([completion = std::move(completion)] {
        completion(true);
    });
}

} // namespace platform
