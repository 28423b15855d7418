/*
 * Builds the recorder through the AudioRecorderFactory the service registry holds, if any, and
 * otherwise on the default capture source.
 */
#include "platform/audio/AudioRecorder.h"

#include "platform/Services.h"
#include "platform/audio/CaptureSource.h"

namespace platform {

std::shared_ptr<AudioRecorder> AudioRecorder::make(const Url& url, const Dictionary& settings, Error* error)
{
    if (auto factory = services::get<AudioRecorderFactory>())
        return factory->make(url, settings, error);
    return makeWithSource(url, settings, openDefaultCaptureSource, error);
}

} // namespace platform
