// Calling RNMacImageThumb from C++ the way the host does, with the temporary directory
// pointed at a fresh folder per test so that every file a call leaves can be counted.
#pragma once

#include "host/testing/RecordingPromise.h"
#include "modules/media/RNMacImageThumb.h"
#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

class MediaModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* previous = getenv("TMPDIR"))
            previousTemporary_ = previous;
        setenv("TMPDIR", output.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (previousTemporary_)
            setenv("TMPDIR", previousTemporary_->c_str(), 1);
    }

    host::testing::RecordingPromise compress(std::optional<std::string> uri, double maxWidth, double maxHeight,
        double quality)
    {
        host::testing::RecordingPromise promise;
        host::testing::onMethodQueue([&] {
            module->compress(std::move(uri), maxWidth, maxHeight, quality, promise.resolve(), promise.reject());
        });
        return promise;
    }

    host::testing::RecordingPromise createVideoThumbnail(std::optional<std::string> url, double timeStampMs)
    {
        host::testing::RecordingPromise promise;
        host::testing::onMethodQueue([&] {
            module->createVideoThumbnail(std::move(url), timeStampMs, promise.resolve(), promise.reject());
        });
        return promise;
    }

    // Names of the files in the temporary directory.
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(output.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    void removeTemporaryFiles() const
    {
        for (const auto& name : temporaryFiles())
            std::filesystem::remove(output.file(name));
    }

    // The path a resolved "file://" location names; fails the test for any other value.
    static std::string pathOf(const std::string& location)
    {
        EXPECT_TRUE(location.starts_with("file:///")) << location;
        return location.substr(7);
    }

    std::shared_ptr<RNMacImageThumb> module = std::make_shared<RNMacImageThumb>();
    TemporaryFolder output;
    TemporaryFolder input;

private:
    std::optional<std::string> previousTemporary_;
};

// "file://<folder>/<prefix><unique>.jpg", with the unique part one path component.
inline bool isThumbnailLocation(const std::string& location, const std::string& folder, const std::string& prefix)
{
    std::string start = "file://" + folder + "/" + prefix;
    if (!location.starts_with(start) || !location.ends_with(".jpg") || location.size() <= start.size() + 4)
        return false;
    return location.find('/', start.size()) == std::string::npos;
}

// "CODE: message" of a rejection, for compact expectations.
inline std::string rejectionOf(const host::testing::RecordingPromise& promise)
{
    auto rejection = promise.rejection();
    if (!rejection)
        return promise.settled() ? "resolved" : "pending";
    return rejection->code + ": " + rejection->message.value_or("<none>");
}

} // namespace velmarin::testing
