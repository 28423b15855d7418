// The real file manager, except that its copies and attribute reads can be made to fail,
// as a full disk or a file removed meanwhile would make them. Install with
// `services::ScopedService<FileManager>`.
//
// Thread contract: set the faults before the code under test runs; the file manager may
// then be used from any thread.
#pragma once

#include "platform/foundation/FileManager.h"

#include <optional>
#include <string>

namespace platform::testing {

class FaultyFileManager : public FileManager {
public:
    bool copyItemAtURL(const Url& source, const Url& destination, Error* error) override;
    std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path, Error* error) override;

    // A failing copy leaves a part-written file behind, as an interrupted one would.
    std::optional<Error> copyFailure;
    bool attributesFail = false;
};

} // namespace platform::testing
