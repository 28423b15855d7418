// How the module reads a platform creation's error slot: it starts empty, and anything
// the platform put in it counts as an error, whether or not an object was made too.
#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string>

namespace audio_module {

inline bool leftAnError(const platform::Error& error)
{
    return !error.domain.empty() || error.code != 0 || error.localizedDescription.has_value();
}

// The rejection's message: the error's description, else the method's fixed text.
inline std::string messageFor(const platform::Error& error, const char* fallback)
{
    return leftAnError(error) && error.localizedDescription ? *error.localizedDescription : fallback;
}

inline std::optional<platform::Error> errorToPass(const platform::Error& error)
{
    return leftAnError(error) ? std::optional<platform::Error>(error) : std::nullopt;
}

} // namespace audio_module
