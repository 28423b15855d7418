// A bundle of a test's own. A program finds its bundle from where its executable is, so a
// bundle is a copy of the executable beside a Resources folder.
#pragma once

#include "support/TemporaryFolder.h"

#include <string>

namespace velmarin::testing {

// The Info.ini of the application itself.
inline constexpr const char* ApplicationInfo
    = "[Application]\nName=Velmarin\nDelegateClass=AppDelegate\nURLSchemes=velmarin\n";

class TemporaryBundle {
public:
    // Copies `executable` into a new bundle with an empty Resources folder.
    explicit TemporaryBundle(const std::string& executable);

    const std::string& path() const { return folder_.path(); }
    // The copy, which runs on this bundle.
    const std::string& executable() const { return executable_; }
    // Writes `contents` to Resources/`name` and returns its path.
    std::string writeResource(const std::string& name, const std::string& contents) const;

private:
    TemporaryFolder folder_;
    std::string executable_;
};

// For tests of code that reads the main bundle in process: runs this test program again
// as a copy of itself in a temporary bundle with the application's Info.ini, unless it
// runs from one already. Call before anything reads the main bundle.
void runInTemporaryBundle();

} // namespace velmarin::testing
