// The file manager: the user's caches directory, and creating, removing, copying, moving
// and inspecting files. Failures come back as platform::Error with the system's text.
//
// Thread contract: any thread. `defaultManager()` gives the installed double where a test
// put one, otherwise the real one.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class SearchPathDirectory { Caches };

struct FileAttributes {
    uint64_t size = 0;
    bool isDirectory = false;
};

class FileManager {
public:
    virtual ~FileManager() = default;
    static FileManager& defaultManager();

    // `$XDG_CACHE_HOME/velmarin` (or `~/.cache/velmarin`), created when first asked.
    virtual std::vector<Url> urlsForDirectory(SearchPathDirectory directory);
    virtual bool createDirectoryAtURL(const Url& url, bool withIntermediateDirectories, Error* error);
    virtual bool removeItemAtURL(const Url& url, Error* error);
    // Fails when the destination exists.
    virtual bool copyItemAtURL(const Url& source, const Url& destination, Error* error);
    // Renames within a file system; fails when the destination exists.
    virtual bool moveItemAtURL(const Url& source, const Url& destination, Error* error);
    virtual std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path, Error* error);
    virtual bool fileExistsAtPath(const std::string& path);
};

// The temporary directory ($TMPDIR or /tmp), without a trailing slash.
std::string temporaryDirectory();
// An XDG base directory: the variable's value, or the fallback under $HOME.
std::string userDirectory(const char* variable, const char* fallbackUnderHome);

} // namespace platform
