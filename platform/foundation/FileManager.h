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
#include <utility>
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
    // Copies a regular file only (a folder fails with EISDIR, a FIFO or a device with
    // ENOTSUP, without waiting on it); fails when the destination exists. The copy keeps
    // the source's holes, is synced to the disk with its folder entry, and appears whole
    // or not at all (see FileCopying.h).
    virtual bool copyItemAtURL(const Url& source, const Url& destination, Error* error);
    // Renames within a file system; fails when the destination exists.
    virtual bool moveItemAtURL(const Url& source, const Url& destination, Error* error);
    virtual std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path, Error* error);
    virtual bool fileExistsAtPath(const std::string& path);
};

// An open file descriptor with one owner, closed when the owner goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false (errno set) where close reported an error.
    bool close();

private:
    int fd_ = -1;
};

// Opens a path that should name a regular file, for reading, without ever waiting on
// what stands there instead: a FIFO with no writer or a device would block or never end.
// Anything but a regular file fails, a folder with EISDIR, anything else with ENOTSUP;
// `failure` then holds the errno. The descriptor returned reads normally (blocking).
FileDescriptor openRegularFileForReading(const std::string& path, int& failure);

// Why making a file at `path` failed with `failure`. Where a folder on the way is missing
// (ENOENT) because it could not be made, the reason found at the nearest folder that
// exists: EACCES where that folder may not be written. Otherwise `failure` as it was.
int reasonFileCouldNotBeMade(const std::string& path, int failure);

// The temporary directory ($TMPDIR or /tmp), without a trailing slash. A relative
// $TMPDIR is ignored, so the directory is always absolute.
std::string temporaryDirectory();
// An XDG base directory: the variable's value, or the fallback under $HOME. A relative
// value is ignored, as the XDG Base Directory rules say.
std::string userDirectory(const char* variable, const char* fallbackUnderHome);

} // namespace platform
