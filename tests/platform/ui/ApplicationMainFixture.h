// A bundle of the test's own (a copy of the ApplicationMain helper) and a way to run it.
#pragma once

#include "HelperProcess.h"
#include "support/TemporaryBundle.h"
#include "support/TemporaryFolder.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace velmarin::testing {

// A helper's plan ("after-urls:1:9") as a test name ("after_urls_1_9").
inline std::string planName(std::string plan)
{
    // Each byte that is not a letter or digit becomes an underscore, so "after-urls:1:9" gives
    // "after_urls_1_9"; the cast to unsigned char keeps std::isalnum defined for bytes above 127.
    for (auto& c : plan) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return plan;
}

// status is empty when the helper had not ended by waitForExit's deadline; log holds the lines of
// the helper's $HELPER_LOG, and errors its stderr.
struct HelperRun {
    std::optional<int> status;
    std::vector<std::string> log;
    std::string errors;
};

class ApplicationMainFixture : public ::testing::Test {
protected:
    std::string bundlePath() const { return bundle_.path(); }

    void writeInfo(const std::string& contents) const { bundle_.writeResource("Info.ini", contents); }

    // A helper that never wrote its log yields an empty vector here, which is what the bad-bundle
    // tests check for.
    std::vector<std::string> logLines(const std::string& path) const
    {
        std::vector<std::string> lines;
        std::stringstream text(readFile(path));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // Starts the helper with `arguments`; the caller waits for it.
    std::unique_ptr<HelperProcess> startHelper(const std::string& name, const std::vector<std::string>& arguments,
        const std::string& plan, Environment environment) const
    {
        // These two are set after the caller's entries, so they win over any the caller passed;
        // files named after `name` keep two helpers in one test ("first", "second") apart.
        environment["HELPER_LOG"] = folder_.file(name + ".log");
        environment["HELPER_TERMINATE"] = plan;
        // argv[0] is the bundle's executable, followed by the caller's arguments in their order.
        std::vector<std::string> argv { bundle_.executable() };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<HelperProcess>(argv, environment, folder_.file(name + ".err"));
    }

    HelperRun resultOf(const std::string& name, HelperProcess& process) const
    {
        HelperRun run;
        // Waits first, pumping the main loop until exit or the deadline, so the files are read
        // only after the child has finished writing them.
        run.status = process.waitForExit();
        run.log = logLines(folder_.file(name + ".log"));
        run.errors = readFile(folder_.file(name + ".err"));
        return run;
    }

    HelperRun runHelper(const std::vector<std::string>& arguments, const std::string& plan, Environment environment) const
    {
        // With the fixed name "helper", a second runHelper in the same test would truncate the
        // first run's stderr file and append to its log.
        auto process = startHelper("helper", arguments, plan, std::move(environment));
        return resultOf("helper", *process);
    }

    const std::string& folder() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
    // Each fixture instance builds a fresh folder and bundle, so one test's Info.ini and logs
    // never reach another.
    TemporaryBundle bundle_ { APPLICATION_MAIN_HELPER };
};

} // namespace velmarin::testing
