// A folder under the test's temporary root, removed with everything in it at the end.
#pragma once

#include <string>

namespace velmarin::testing {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `contents` to `name` inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

// Runs a shell command, returns its exit status; standard output into `output` if given.
int runCommand(const std::string& command, std::string* output = nullptr);

} // namespace velmarin::testing
