// What both thumbnail makers share: the unique file in the temporary directory and the
// text form of its location.
//
// Thread contract: any thread (the thumbnail makers call it on their module's method queue);
// every call names a new file.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace media {

// `pattern` holds one "%@", replaced by a fresh globally unique string.
std::string uniqueTemporaryPath(const std::string& pattern);

// "file://" and the path joined as plain text, with no percent-escaping, except for
// bytes that are not UTF-8 (a name in a legacy encoding): those are percent-encoded, so
// that the location is valid text and still names the file.
std::string fileLocation(const std::string& path);

// Nearest integer, halves away from zero; 0 for a value that is not a finite number.
inline int64_t roundHalfAwayFromZero(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= 9.2e18 || value <= -9.2e18)
        return value > 0 ? INT64_MAX : INT64_MIN;
    return std::llround(value);
}

} // namespace media
