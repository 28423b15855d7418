#include "modules/documents/FileCopy.h"

#include "platform/foundation/ProcessInfo.h"

#include <cerrno>
#include <filesystem>
#include <string>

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

} // namespace

std::optional<platform::Error> copyIntoPlace(platform::FileManager& fileManager, const platform::Url& source,
    const platform::Url& destination)
{
    if (!isLocalFileURL(source) || !isLocalFileURL(destination))
        return unsupportedURLError();
    std::filesystem::path target(*destination.path());
    std::filesystem::path partial = target.parent_path()
        / (".velmarin-" + platform::ProcessInfo::processInfo().globallyUniqueString() + ".partial");
    platform::Url partialURL = platform::Url::fileURLWithPath(partial.string());

    platform::Error error;
    if (!fileManager.copyItemAtURL(source, partialURL, &error)) {
        fileManager.removeItemAtURL(partialURL, nullptr);
        return error;
    }
    std::error_code renameFailure;
    std::filesystem::rename(partial, target, renameFailure);
    if (!renameFailure)
        return std::nullopt;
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
