// A failure the platform reports as a value: a domain, a code and, where the platform has
// one, a localized description. Returned through out-parameters and completions.
//
// Thread contract: a plain value; copies go to any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct Error {
    std::string domain;
    long code = 0;
    std::optional<std::string> localizedDescription;

    static Error posix(int errnoValue, std::optional<std::string> description = std::nullopt);

    // Whether anything was put in the slot: an out-parameter starts empty, and any field
    // a platform call filled counts as an error, whether or not it also made an object.
    bool isSet() const { return *this != Error {}; }

    bool operator==(const Error&) const = default;
};

// Common domains.
inline constexpr const char* PosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* CocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* OSStatusErrorDomain = "NSOSStatusErrorDomain";

} // namespace platform
