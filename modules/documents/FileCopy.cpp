#include "modules/documents/FileCopy.h"

#include "platform/foundation/FileCopying.h"
#include "platform/foundation/ProcessInfo.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace documents {

// The file manager reads any URL's path; only a local file URL may name a file to read,
// so that "http://host/etc/x" never copies the local /etc/x.
bool isLocalFileURL(const platform::Url& url)
{
    return url.isFileURL() && (url.host().empty() || url.host() == "localhost") && url.path() && !url.path()->empty();
}

namespace {

platform::Error unsupportedURLError()
{
    return { platform::CocoaErrorDomain, 262, "The file couldn't be opened because the specified URL type isn't supported." };
}

constexpr std::string_view PartialPrefix = ".velmarin-";
constexpr std::string_view PartialSuffix = ".partial";
// A copy under way is locked, or was written to moments ago (between taking its name and
// the rename over the destination); one older and unlocked was left by a killed run.
constexpr auto AbandonedAfter = std::chrono::minutes(10);

bool isPartialName(std::string_view name)
{
    return name.size() > PartialPrefix.size() + PartialSuffix.size() && name.starts_with(PartialPrefix)
        && name.ends_with(PartialSuffix);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file under `name` is still the one open as `fd`, a regular file nobody
// has written to for a while nor holds locked; it stays locked here while the answer is yes.
bool abandoned(int folder, const char* name, int fd)
{
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)
        || std::chrono::seconds(std::time(nullptr) - opened.st_mtime) < AbandonedAfter
        || flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, opened);
}

// Removes the partial copies that a run killed mid-copy left in `directory`. Only regular
// files of that name are opened, and each is removed only while locked here.
void removeAbandonedPartials(const std::string& directory)
{
    DIR* folder = opendir(directory.c_str());
    if (!folder)
        return;
    while (const dirent* entry = readdir(folder)) {
        struct stat found;
        if (!isPartialName(entry->d_name) || fstatat(dirfd(folder), entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(found.st_mode))
            continue;
        platform::FileDescriptor file(openat(dirfd(folder), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file && abandoned(dirfd(folder), entry->d_name, file.get()))
            unlinkat(dirfd(folder), entry->d_name, 0);
    }
    closedir(folder);
}

} // namespace

std::optional<platform::Error> copyIntoPlace(platform::FileManager& fileManager, const platform::Url& source,
    const platform::Url& destination)
{
    if (!isLocalFileURL(source) || !isLocalFileURL(destination))
        return unsupportedURLError();
    std::filesystem::path target(*destination.path());
    const std::string directory = platform::parentDirectory(target.string());
    removeAbandonedPartials(directory);
    std::filesystem::path partial = std::filesystem::path(directory)
        / (std::string(PartialPrefix) + platform::ProcessInfo::processInfo().globallyUniqueString() + std::string(PartialSuffix));
    platform::Url partialURL = platform::Url::fileURLWithPath(partial.string());

    platform::Error error;
    if (!fileManager.copyItemAtURL(source, partialURL, &error)) {
        fileManager.removeItemAtURL(partialURL, nullptr);
        return error;
    }
    std::error_code renameFailure;
    std::filesystem::rename(partial, target, renameFailure);
    if (!renameFailure) {
        // The rename lasts a power cut only once the folder's entries are on the disk.
        int failure = 0;
        if (!platform::syncDirectory(directory, failure))
            return platform::Error::posix(failure);
        return std::nullopt;
    }
    fileManager.removeItemAtURL(partialURL, nullptr);
    // A folder at the destination fails with EISDIR and stays as it was: replacing it
    // would delete everything in it.
    return platform::Error::posix(renameFailure.value());
}

bool isSameFile(const platform::Url& a, const platform::Url& b)
{
    if (!isLocalFileURL(a) || !isLocalFileURL(b))
        return false;
    std::error_code failure;
    return std::filesystem::equivalent(*a.path(), *b.path(), failure) && !failure;
}

} // namespace documents
