/*
 * Maps a file extension to a MIME type through a fixed table of common extensions, with
 * "application/octet-stream" as the fallback. MimeForURL lower-cases the URL's extension and hands
 * it to MimeForExtension, which looks it up in the table. The table is reached through a pointer
 * that a once-guard sets on the first look-up.
 */
#include "modules/documents/MimeTable.h"

#include "platform/dispatch/Once.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

namespace documents {
namespace {

constexpr std::string_view DefaultMimeType = "application/octet-stream";

using MimeMap = std::unordered_map<std::string_view, std::string_view>;

const MimeMap& builtInTable()
{
    // The keys and values are views of string literals, so they stay valid for the whole run.
    static const MimeMap table {
        { "aac", "audio/aac" },
        { "avi", "video/x-msvideo" },
        { "bmp", "image/bmp" },
        { "csv", "text/csv" },
        { "doc", "application/msword" },
        { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "gif", "image/gif" },
        { "gz", "application/gzip" },
        { "heic", "image/heic" },
        { "jpeg", "image/jpeg" },
        { "jpg", "image/jpeg" },
        { "json", "application/json" },
        { "m4a", "audio/mp4" },
        { "m4v", "video/x-m4v" },
        { "mkv", "video/x-matroska" },
        { "mov", "video/quicktime" },
        { "mp3", "audio/mpeg" },
        { "mp4", "video/mp4" },
        { "ogg", "audio/ogg" },
        { "pdf", "application/pdf" },
        { "png", "image/png" },
        { "ppt", "application/vnd.ms-powerpoint" },
        { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
        { "rtf", "application/rtf" },
        { "svg", "image/svg+xml" },
        { "tar", "application/x-tar" },
        { "tiff", "image/tiff" },
        { "txt", "text/plain" },
        { "wav", "audio/wav" },
        { "webm", "video/webm" },
        { "webp", "image/webp" },
        { "xls", "application/vnd.ms-excel" },
        { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { "xml", "application/xml" },
        { "zip", "application/zip" },
    };
    return table;
}

// ASCII only, so a multi-byte character is never split.
std::string lowercaseString(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string MimeForURL(const platform::Url& url)
{
    std::string extension = lowercaseString(url.pathExtension());
    // MimeForExtension requires a non-empty extension, so an empty one is answered here.
    if (extension.empty())
        return std::string(DefaultMimeType);
    // For example, "Report.PDF" becomes "pdf" and gives "application/pdf"; "a.tar.gz" is looked up
    // only as "gz".
    return MimeForExtension(extension);
}

std::string MimeForExtension(const std::string& extension)
{
    static const MimeMap* map = nullptr;
    static platform::dispatch::OnceFlag once;
    // Only the first caller runs the lambda; every later call finds `map` already set.
    platform::dispatch::once(once, [] { map = &builtInTable(); });
    auto found = map->find(extension);
    // An extension missing from the table, such as "xyz", gives the default type.
    return std::string(found == map->end() ? DefaultMimeType : found->second);
}

} // namespace documents
