// A bundle folder of the test's own and a way to run the ApplicationMain helper on it.
#pragma once

#include "HelperProcess.h"
#include "support/TemporaryFolder.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace velmarin::testing {

struct HelperRun {
    std::optional<int> status;
    std::vector<std::string> log;
    std::string errors;
};

class ApplicationMainFixture : public ::testing::Test {
protected:
    std::string bundlePath() const { return folder_.file("Bundle"); }

    void writeInfo(const std::string& contents) const
    {
        std::string resources = bundlePath() + "/Resources";
        g_mkdir_with_parents(resources.c_str(), 0700);
        folder_.write("Bundle/Resources/Info.ini", contents);
    }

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
        g_mkdir_with_parents(bundlePath().c_str(), 0700);
        environment["VELMARIN_BUNDLE"] = bundlePath();
        environment["HELPER_LOG"] = folder_.file(name + ".log");
        environment["HELPER_TERMINATE"] = plan;
        std::vector<std::string> argv { APPLICATION_MAIN_HELPER };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<HelperProcess>(argv, environment, folder_.file(name + ".err"));
    }

    HelperRun resultOf(const std::string& name, HelperProcess& process) const
    {
        HelperRun run;
        run.status = process.waitForExit();
        run.log = logLines(folder_.file(name + ".log"));
        run.errors = readFile(folder_.file(name + ".err"));
        return run;
    }

    HelperRun runHelper(const std::vector<std::string>& arguments, const std::string& plan, Environment environment) const
    {
        auto process = startHelper("helper", arguments, plan, std::move(environment));
        return resultOf("helper", *process);
    }

    const std::string& folder() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
};

} // namespace velmarin::testing
