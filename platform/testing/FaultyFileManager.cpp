/*
 * Copies and attribute reads fail on demand; otherwise each call goes to the real FileManager.
 */
#include "platform/testing/FaultyFileManager.h"

#include <fstream>

namespace platform::testing {

bool FaultyFileManager::copyItemAtURL(const Url& source, const Url& destination, Error* error)
{
    if (!copyFailure)
        return FileManager::copyItemAtURL(source, destination, error);
    // Creates or truncates the destination with a few bytes, then reports the scripted error.
    std::ofstream(*destination.path()) << "part";
    if (error)
        *error = *copyFailure;
    return false;
}

std::optional<FileAttributes> FaultyFileManager::attributesOfItemAtPath(const std::string& path, Error* error)
{
    // Fails without writing to error.
    if (attributesFail)
        return std::nullopt;
    return FileManager::attributesOfItemAtPath(path, error);
}

} // namespace platform::testing
