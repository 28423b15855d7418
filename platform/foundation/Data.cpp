#include "platform/foundation/Data.h"

#include "platform/Services.h"

#include <glib.h>

namespace platform {

bool DataWriter::write(const Data& data, const std::string& path, WriteOptions options, Error* error)
{
    GError* gerror = nullptr;
    auto flags = options == WriteOptions::Atomic
        ? static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE)
        : G_FILE_SET_CONTENTS_NONE;
    if (g_file_set_contents_full(path.c_str(), reinterpret_cast<const char*>(data.data()),
            static_cast<gssize>(data.size()), flags, 0644, &gerror))
        return true;
    if (error)
        *error = Error { CocoaErrorDomain, 512, std::string(gerror->message) };
    g_error_free(gerror);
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
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return std::nullopt;
    Data data(reinterpret_cast<uint8_t*>(contents), reinterpret_cast<uint8_t*>(contents) + length);
    g_free(contents);
    return data;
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
