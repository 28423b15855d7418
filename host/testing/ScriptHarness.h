// Runs scripts through the host's own runtime, in-process: console output, fatal errors
// and Host.quit are recorded instead of printed or ending the process. Scripts also see
// `collectGarbage()`, which runs a full collection at once.
//
// Thread contract: main thread (the test's).
#pragma once

#include "host/Runtime.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host::testing {

class ScriptHarness {
public:
    explicit ScriptHarness(bool headless = true);
    ~ScriptHarness();

    void run(const std::string& source, const std::string& name = "test.js");
    Runtime& runtime() { return *runtime_; }

    // Pumps the main loop until console has printed a line equal to `line` (or, with
    // `prefix`, starting with it), a fatal error happened, or the deadline passed.
    bool waitForLine(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::optional<std::string> waitForLineStartingWith(const std::string& prefix,
        std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::vector<std::string> lines() const;
    std::optional<std::string> fatalError() const;
    // The status of the last Host.quit that reached the application, and how many did.
    std::optional<int> quitCode() const;
    int quitRequests() const;

    void shutdown();

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
        std::optional<std::string> fatal;
        std::optional<int> quit;
        int quitRequests = 0;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<Runtime> runtime_;
};

} // namespace host::testing
