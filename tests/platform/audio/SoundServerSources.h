// Sources loaded into whichever sound server answers (the private one that the test
// command starts, or the user's), for the life of the object, so a test picks how its
// audio arrives without changing the server's default source.
#pragma once

#include "support/TemporaryFolder.h"

#include <atomic>
#include <string>
#include <unistd.h>

namespace velmarin::testing {

class LoadedSoundSource {
public:
    // `module` and its arguments, without `source_name`, which this gives.
    LoadedSoundSource(const std::string& module, const std::string& arguments)
    {
        static std::atomic<int> made { 0 };
        name_ = "velmarin_test_" + std::to_string(getpid()) + "_" + std::to_string(made++);
        std::string output;
        if (runCommand("pactl load-module " + module + " source_name=" + name_ + " " + arguments + " 2>&1", &output) == 0)
            module_ = output.substr(0, output.find_first_of("\r\n"));
        else
            error_ = output;
    }
    ~LoadedSoundSource()
    {
        if (!module_.empty())
            runCommand("pactl unload-module " + module_ + " >/dev/null 2>&1");
    }
    LoadedSoundSource(const LoadedSoundSource&) = delete;
    LoadedSoundSource& operator=(const LoadedSoundSource&) = delete;

    bool loaded() const { return !module_.empty(); }
    const std::string& name() const { return name_; }
    // What pactl said when the module would not load.
    const std::string& error() const { return error_; }

private:
    std::string name_;
    std::string module_;
    std::string error_;
};

} // namespace velmarin::testing
