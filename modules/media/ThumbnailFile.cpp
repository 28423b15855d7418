/*
 * Builds the paths the thumbnail makers write to, each a unique name under the temporary
 * directory, and their location text.
 */
#include "modules/media/ThumbnailFile.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Url.h"

namespace media {

std::string uniqueTemporaryPath(const std::string& pattern)
{
    std::string name = pattern;
    name.replace(name.find("%@"), 2, platform::ProcessInfo::processInfo().globallyUniqueString());
    std::string directory = platform::temporaryDirectory();
    // A trailing slash is trimmed so the join adds exactly one: "/tmp/" gives
    // "/tmp/vthumb-ID.jpg".
    if (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    return directory + "/" + name;
}

std::string fileLocation(const std::string& path)
{
    return "file://" + platform::percentEncodingInvalidUtf8(path);
}

} // namespace media
