// Makes file permissions hold for the calling thread even when the tests run as root, so
// that an unwritable folder refuses as it does for a user. Root's capabilities that
// override permissions leave the thread's effective set for the scope; Linux keeps
// capabilities per thread, so the other threads keep theirs.
//
// Thread contract: make and end it on one thread; only that thread is affected.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmarin::testing {

class ScopedFilePermissions {
public:
    ScopedFilePermissions()
    {
        if (geteuid() != 0) {
            held_ = true;
            return;
        }
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = { saved_[0], saved_[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = held_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ScopedFilePermissions()
    {
        if (dropped_)
            syscall(SYS_capset, &header_, saved_);
    }
    ScopedFilePermissions(const ScopedFilePermissions&) = delete;
    ScopedFilePermissions& operator=(const ScopedFilePermissions&) = delete;

    // Whether permissions hold now; false where root's capabilities could not be dropped.
    bool held() const { return held_; }

private:
    __user_cap_header_struct header_ { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved_[2] {};
    bool dropped_ = false;
    bool held_ = false;
};

} // namespace velmarin::testing
