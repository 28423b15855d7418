/*
 * Implements the document picker fixture: each test points XDG_CACHE_HOME at its own temporary
 * folder, builds the module from its host registry entry as the host would, and drives pick and
 * save by calling them on the method queue, then waiting on the main thread for the promise to
 * settle. pickedFilesPath derives the picked-files folder inside that per-test cache.
 * folderContents lists a folder without "." and "..", sorted, so listings compare equal whatever
 * order readdir returns.
 */
#include "DocumentPickerFixture.h"

#include "host/ModuleRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace documents::testing {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::vector<std::string>> folderContents(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    // A folder that cannot be opened gives nullopt, which tests can tell apart from an empty
    // folder.
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void DocumentPickerTest::SetUp()
{
    // The third argument 1 overwrites any inherited value, so pickedFilesPath points inside this
    // test's own cache folder.
    setenv("XDG_CACHE_HOME", caches.path().c_str(), 1);
    // Made as the host makes it, from its registry entry.
    const host::ModuleInfo* info = host::ModuleRegistry::shared().find("RNMacDocumentPicker");
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->needsMainThreadSetup);
    module = std::static_pointer_cast<RNMacDocumentPicker>(info->factory());
}

host::testing::RecordingPromise DocumentPickerTest::pick(std::optional<platform::Dictionary> options)
{
    host::testing::RecordingPromise promise;
    // The lambda captures options and promise by reference; the wait that follows keeps both alive
    // until the promise settles.
    host::testing::onMethodQueue([&] { module->pick(options, promise.resolve(), promise.reject()); });
    EXPECT_TRUE(promise.waitOnMain());
    return promise;
}

host::testing::RecordingPromise DocumentPickerTest::saveDocuments(std::optional<platform::Dictionary> options)
{
    host::testing::RecordingPromise promise;
    host::testing::onMethodQueue([&] { module->saveDocuments(options, promise.resolve(), promise.reject()); });
    EXPECT_TRUE(promise.waitOnMain());
    return promise;
}

std::string DocumentPickerTest::pickedFilesPath() const
{
    return caches.path() + "/velmarin/picked-files";
}

} // namespace documents::testing
