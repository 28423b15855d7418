/*
 * Writes go through a DataWriter that tests can install in the service registry, with a static
 * real writer as the fallback. Files and URLs are read whole: file URLs through a local read, http
 * or https through the shared UrlLoader, and any other scheme yields none.
 */
#include "platform/foundation/Data.h"

#include "platform/Services.h"
#include "platform/glib/GUniquePtr.h"

#include <glib.h>

namespace platform {

bool DataWriter::write(const Data& data, const std::string& path, WriteOptions options, Error* error)
{
    GError* rawError = nullptr;
    // Atomic asks GLib for a consistent, durable replace; otherwise it is a plain write. New files
    // get mode 0644.
    auto flags = options == WriteOptions::Atomic
        ? static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE)
        : G_FILE_SET_CONTENTS_NONE;
    if (g_file_set_contents_full(path.c_str(), reinterpret_cast<const char*>(data.data()),
            static_cast<gssize>(data.size()), flags, 0644, &rawError))
        return true;
    GUniquePtr<GError> failure(rawError);
    // Every GLib write failure is reported as code 512 in the Cocoa domain, with GLib's message as
    // its description.
    if (error)
        *error = Error { CocoaErrorDomain, 512, std::string(failure->message) };
    return false;
}

DataWriter& DataWriter::shared()
{
    if (auto installed = services::get<DataWriter>())
        return *installed;
    static DataWriter real;
    return real;
}

bool writeDataToFile(const Data& data, const std::string& path, WriteOptions options, Error* error)
{
    return DataWriter::shared().write(data, path, options, error);
}

std::optional<Data> dataWithContentsOfFile(const std::string& path)
{
    gchar* rawContents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &rawContents, &length, nullptr))
        return std::nullopt;
    GUniquePtr<char> contents(rawContents);
    auto* bytes = reinterpret_cast<uint8_t*>(contents.get());
    return Data(bytes, bytes + length);
}

std::optional<Data> dataWithContentsOfURL(const Url& url)
{
    if (url.isFileURL()) {
        auto path = url.path();
        return path ? dataWithContentsOfFile(*path) : std::nullopt;
    }
    if (url.scheme() == "http" || url.scheme() == "https")
        return UrlLoader::shared().load(url);
    return std::nullopt;
}

} // namespace platform
