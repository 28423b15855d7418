// Process information and unique identifiers.
//
// Thread contract: any thread.
#pragma once

#include <string>

namespace platform {

class ProcessInfo {
public:
    static ProcessInfo& processInfo();
    // A string no other call in this process returns: a random UUID, the process id and
    // a call counter, as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX-PID-COUNTER".
    std::string globallyUniqueString();
};

class Uuid {
public:
    // A random (version 4) UUID.
    static Uuid random();
    // The canonical upper-case 36-character form.
    const std::string& UUIDString() const { return text_; }

private:
    std::string text_;
};

} // namespace platform
