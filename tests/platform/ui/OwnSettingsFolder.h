// A settings folder of the test's own for its lifetime, so remembered frames start empty
// and no test sees another's.
#pragma once

#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <string>

namespace velmarin::testing {

class OwnSettingsFolder {
public:
    OwnSettingsFolder()
    {
        const char* previous = getenv("XDG_CONFIG_HOME");
        previous_ = previous ? previous : "";
        setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    }
    ~OwnSettingsFolder() { setenv("XDG_CONFIG_HOME", previous_.c_str(), 1); }
    OwnSettingsFolder(const OwnSettingsFolder&) = delete;
    OwnSettingsFolder& operator=(const OwnSettingsFolder&) = delete;

private:
    TemporaryFolder folder_;
    std::string previous_;
};

} // namespace velmarin::testing
