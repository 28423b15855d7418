/*
 * Builds a POSIX-domain error, taking strerror's text when no description is given.
 */
#include "platform/foundation/Error.h"

#include <cstring>

namespace platform {

Error Error::posix(int errnoValue, std::optional<std::string> description)
{
    return Error { PosixErrorDomain, errnoValue, description ? std::move(description) : std::optional<std::string>(std::strerror(errnoValue)) };
}

} // namespace platform
