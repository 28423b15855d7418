#include "modules/media/ThumbnailFile.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"

#include <cstdio>
#include <glib.h>

namespace media {

std::string uniqueTemporaryPath(const std::string& pattern)
{
    std::string name = pattern;
    name.replace(name.find("%@"), 2, platform::ProcessInfo::processInfo().globallyUniqueString());
    std::string directory = platform::temporaryDirectory();
    if (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    return directory + "/" + name;
}

std::string fileLocation(const std::string& path)
{
    std::string location = "file://";
    const char* next = path.data();
    const char* end = next + path.size();
    while (next < end) {
        const char* validEnd = nullptr;
        g_utf8_validate_len(next, static_cast<gsize>(end - next), &validEnd);
        location.append(next, validEnd);
        if (validEnd == end)
            break;
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(*validEnd));
        location += escape;
        next = validEnd + 1;
    }
    return location;
}

} // namespace media
