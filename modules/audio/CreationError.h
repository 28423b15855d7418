// How the module turns a platform creation's error slot into a rejection.
//
// Thread contract: any thread; it only reads the error it is given.
#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string>

namespace audio_module {

// The rejection's message: the error's description, else the method's fixed text.
inline std::string messageFor(const platform::Error& error, const char* fallback)
{
    return error.isSet() && error.localizedDescription ? *error.localizedDescription : fallback;
}

inline std::optional<platform::Error> errorToPass(const platform::Error& error)
{
    return error.isSet() ? std::optional<platform::Error>(error) : std::nullopt;
}

} // namespace audio_module
