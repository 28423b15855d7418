/*
 * Takes the running executable's folder, found through /proc/self/exe, as the bundle. Constructing
 * a bundle reads the [Application] group of Resources/Info.ini once into a map. Later lookups and
 * the URL scheme list read that map without touching the disk.
 */
#include "platform/foundation/Bundle.h"

#include "platform/glib/GUniquePtr.h"

#include <cstdlib>
#include <glib.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string executableFolder()
{
    // The bundle is the executable's own folder: a copy of the executable beside another
    // Resources folder is another bundle.
    char buffer[4096];
    // One byte is kept back for the terminating zero, which readlink does not write; a failed read
    // falls back to the working directory.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    buffer[n] = '\0';
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

Bundle& Bundle::mainBundle()
{
    static Bundle bundle(executableFolder());
    return bundle;
}

Bundle::Bundle(std::string bundlePath)
    : bundlePath_(std::move(bundlePath))
{
    loadInfo();
}

std::optional<Url> Bundle::URLForResource(const std::string& name, const std::string& extension) const
{
    std::string path = resourcePath() + "/" + name + (extension.empty() ? "" : "." + extension);
    struct stat st;
    // A folder of that name does not count as a resource.
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    return Url::fileURLWithPath(path, false);
}

void Bundle::loadInfo()
{
    GUniquePtr<GKeyFile> file(g_key_file_new());
    std::string path = resourcePath() + "/Info.ini";
    // A missing or malformed Info.ini leaves the map empty, so every infoValue returns an empty
    // string.
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
        return;
    gsize count = 0;
    GUniquePtr<char*> keys(g_key_file_get_keys(file.get(), "Application", &count, nullptr));
    for (gsize i = 0; keys && i < count; ++i) {
        GUniquePtr<char> value(g_key_file_get_string(file.get(), "Application", keys.get()[i], nullptr));
        if (value)
            info_[keys.get()[i]] = value.get();
    }
}

std::string Bundle::infoValue(const std::string& key) const
{
    auto it = info_.find(key);
    return it == info_.end() ? std::string() : it->second;
}

std::vector<std::string> Bundle::urlSchemes() const
{
    std::vector<std::string> schemes;
    std::string list = infoValue("URLSchemes");
    size_t start = 0;
    // Splits on ';', dropping empty items and lowercasing the rest: "Foo;;bar;" gives foo and bar.
    // The <= lets an empty final item be read before the npos break.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty()) {
            for (auto& c : item)
                c = static_cast<char>(g_ascii_tolower(c));
            schemes.push_back(item);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return schemes;
}

} // namespace platform
