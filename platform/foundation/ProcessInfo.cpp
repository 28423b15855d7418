/*
 * Supplies the process-wide ProcessInfo and builds identifiers. Uuid::random fills 16 bytes from
 * getrandom and formats them as a version 4 UUID, and globallyUniqueString appends the process id
 * and a per-process atomic counter to such a UUID, so two calls in one process differ even if
 * their random bytes repeat.
 */
#include "platform/foundation/ProcessInfo.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <sys/random.h>
#include <unistd.h>

namespace platform {

ProcessInfo& ProcessInfo::processInfo()
{
    static ProcessInfo info;
    return info;
}

std::string ProcessInfo::globallyUniqueString()
{
    // Atomic so concurrent callers each get a distinct value; the pre-increment makes the first
    // value 1, printed as 16 hex digits.
    static std::atomic<uint64_t> counter { 0 };
    char tail[48];
    std::snprintf(tail, sizeof tail, "-%d-%016llX", static_cast<int>(getpid()),
        static_cast<unsigned long long>(++counter));
    return Uuid::random().UUIDString() + tail;
}

Uuid Uuid::random()
{
    uint8_t bytes[16];
    size_t filled = 0;
    // getrandom may fill fewer bytes than asked or return -1, for example when interrupted; the
    // loop retries until all 16 bytes are filled, and a failed call adds nothing.
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0)
            filled += static_cast<size_t>(n);
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to the RFC 4122 variant, as a
    // version 4 UUID requires.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    // 36 characters plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
        bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
        bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    Uuid uuid;
    uuid.text_ = text;
    return uuid;
}

} // namespace platform
