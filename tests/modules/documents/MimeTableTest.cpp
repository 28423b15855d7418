/*
 * Checks the extension-to-type lookup, MimeForExtension and MimeForURL, against a reference table
 * kept in this file. One test races eight threads on the first lookup, so the table's one-time
 * setup runs under contention. Another feeds every table row both as a bare extension and as
 * lower- and upper-case file URLs. A third covers URL shapes that must fall back to
 * application/octet-stream or still resolve.
 */
#include "modules/documents/MimeTable.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using documents::MimeForExtension;
using documents::MimeForURL;
using platform::Url;

namespace {

// One reference row: a lower-case extension and the type both lookups must return for it.
struct Entry {
    const char* extension;
    const char* type;
};

// 'jpeg' and 'jpg' share one type here, while 'tif' and 'htm' are absent, and UrlCases expects
// those to fall back to application/octet-stream.
const Entry table[] = {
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

// The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values, which
// is undefined behaviour.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// First: several threads make the first look-up at once; the table is set up once and
// every one of them gets the right answer.
TEST(MimeTable, FirstLookUpFromManyThreads)
{
    // Each thread writes only its own slot, and join comes before any read, so the checks need no
    // lock.
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (auto& answer : answers)
        threads.emplace_back([&answer] { answer = MimeForExtension("png"); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& answer : answers)
        EXPECT_EQ(answer, "image/png");
}

// MimeForExtension is exact on lower case, while MimeForURL must ignore case, so "NAME.PNG" still
// gives image/png.
TEST(MimeTable, EveryEntryExactlyAndCaseBlind)
{
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.extension);
        EXPECT_EQ(MimeForExtension(entry.extension), entry.type);
        // The std::string wrapper is needed because adding two const char* pointers does not join
        // text.
        EXPECT_EQ(MimeForURL(Url::fileURLWithPath(std::string("/d/name.") + entry.extension)), entry.type);
        // No wrapper is needed here: upper() returns std::string, so operator+ joins the text.
        EXPECT_EQ(MimeForURL(Url::fileURLWithPath("/d/NAME." + upper(entry.extension))), entry.type);
    }
}

TEST(MimeTable, UrlCases)
{
    struct Case {
        const char* url;
        const char* type;
    };
    // Only the last extension counts, so "archive.tar.gz" gives gzip. A trailing dot or a
    // leading-dot name has no extension. A trailing slash is ignored, so "dir.zip/" gives zip, and
    // "%20" plus mixed-case "Pdf" still resolve.
    const Case cases[] = {
        { "file:///d/photo.JPG", "image/jpeg" },
        { "file:///d/archive.tar.gz", "application/gzip" },
        { "file:///d/README", "application/octet-stream" },
        { "file:///d/scan.tif", "application/octet-stream" },
        { "file:///d/page.htm", "application/octet-stream" },
        { "file:///d/trailing.", "application/octet-stream" },
        { "file:///d/.png", "application/octet-stream" }, // a hidden file, not an extension
        { "file:///d/a%20b.Pdf", "application/pdf" },
        { "file:///d/dir.zip/", "application/zip" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::URLWithString(c.url);
        // ASSERT ends the test if a case fails to parse, so *url is never read when empty.
        ASSERT_TRUE(url);
        EXPECT_EQ(MimeForURL(*url), c.type);
    }
    // Keys compare exactly: only lower case matches at this level.
    EXPECT_EQ(MimeForExtension("JPG"), "application/octet-stream");
}
