/*
 * Pins down Url parsing and building: which texts URLWithString accepts, that absoluteString
 * returns the text unchanged, and how path, lastPathComponent, pathExtension and host are read
 * from it. fileURLWithPath and URLByAppendingPathComponent percent-escape bytes so the text is
 * valid and reparses to the same path, even for names that aren't UTF-8. Dot segments stay as
 * written and are never resolved.
 */
#include "platform/foundation/Url.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace platform;

TEST(Url, URLWithStringAcceptsValidAndRefusesInvalid)
{
    // Rejected texts are empty, or hold a raw space, a bad or bare percent escape, a space in the
    // host, an unclosed IPv6 bracket or raw non-ASCII bytes; "localhost" as a file host is dropped
    // from the path, a trailing slash is dropped from the path, and a name starting with a dot has
    // no extension.
    struct Case {
        const char* text;
        bool valid;
        const char* path; // decoded; nullptr for none
        const char* last;
        const char* extension;
    } cases[] = {
        { "https://example.com/a/b.mp3?x=1#f", true, "/a/b.mp3", "b.mp3", "mp3" },
        { "file:///tmp/My%20File.TXT", true, "/tmp/My File.TXT", "My File.TXT", "TXT" },
        { "file://localhost/tmp/x.png", true, "/tmp/x.png", "x.png", "png" },
        { "file:///tmp/dir/", true, "/tmp/dir", "dir", "" },
        { "file:///tmp/100%25.jpg", true, "/tmp/100%.jpg", "100%.jpg", "jpg" },
        { "file:///archive.tar.gz", true, "/archive.tar.gz", "archive.tar.gz", "gz" },
        { "/plain/path.jpg", true, "/plain/path.jpg", "path.jpg", "jpg" },
        { "relative/name", true, "relative/name", "name", "" },
        { "file:///tmp/.hidden", true, "/tmp/.hidden", ".hidden", "" },
        { "", false, nullptr, nullptr, nullptr },
        { "file:///tmp/with space.jpg", false, nullptr, nullptr, nullptr },
        { "file:///tmp/bad%zz", false, nullptr, nullptr, nullptr },
        { "file:///tmp/100%.jpg", false, nullptr, nullptr, nullptr },
        { "http://exa mple.com/", false, nullptr, nullptr, nullptr },
        { "http://[::1/", false, nullptr, nullptr, nullptr },
        { "caf\xc3\xa9.jpg", false, nullptr, nullptr, nullptr },
    };
    for (auto& c : cases) {
        auto url = Url::URLWithString(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url)
            continue;
        // Every accepted URL gives back exactly the text it was made from, escapes included.
        EXPECT_EQ(url->absoluteString(), c.text);
        ASSERT_TRUE(url->path().has_value()) << c.text;
        EXPECT_EQ(*url->path(), c.path) << c.text;
        EXPECT_EQ(url->lastPathComponent(), c.last) << c.text;
        EXPECT_EQ(url->pathExtension(), c.extension) << c.text;
    }
}

TEST(Url, SchemeIsCaseBlindAndFileUrlsAreRecognised)
{
    // The scheme is matched without regard to case, so "FILE" is still a file URL.
    auto upper = Url::URLWithString("FILE:///tmp/a.jpg");
    ASSERT_TRUE(upper);
    EXPECT_TRUE(upper->isFileURL());
    EXPECT_EQ(*upper->path(), "/tmp/a.jpg");
    EXPECT_FALSE(Url::URLWithString("https://h/x")->isFileURL());
    // A URL with a host and no path gives an empty path, not none.
    EXPECT_EQ(Url::URLWithString("https://h")->path(), "");
}

TEST(Url, FileURLWithPathEscapesAndRoundTrips)
{
    const std::string odd = "/tmp/a b/100% caf\xc3\xa9 #1?.txt";
    Url url = Url::fileURLWithPath(odd);
    // Space, '%', '#', '?' and the two UTF-8 bytes of the accented letter are each escaped; '#'
    // and '?' must be escaped or the reparse below would read them as fragment and query.
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/100%25%20caf%C3%A9%20%231%3F.txt");
    EXPECT_EQ(*url.path(), odd);
    EXPECT_EQ(url.lastPathComponent(), "100% caf\xc3\xa9 #1?.txt");
    auto reparsed = Url::URLWithString(url.absoluteString());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(*reparsed->path(), odd);
}

// The path is the one written, so that ".." after a link goes where the kernel goes.
TEST(Url, PathKeepsDotSegmentsAsWritten)
{
    struct Case {
        const char* text;
        const char* path;
        const char* last;
    } cases[] = {
        { "file:///tmp/..", "/tmp/..", ".." },
        { "file:///d/link/../x.m4a", "/d/link/../x.m4a", "x.m4a" },
        { "file:///d/./a/%2E%2E/b", "/d/./a/../b", "b" },
        { "http://h/a/../b?q=/c/..#f", "/a/../b", "b" },
        { "../up/x.txt", "../up/x.txt", "x.txt" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::URLWithString(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->lastPathComponent(), c.last);
    }
    // Built from a path, the ".." is kept too, even where "missing" names nothing on disk.
    EXPECT_EQ(*Url::fileURLWithPath("/d/missing/../real/x.m4a").path(), "/d/missing/../real/x.m4a");
    // The host comes without the port.
    EXPECT_EQ(Url::URLWithString("http://example.com:8080/a")->host(), "example.com");
}

// File names are bytes; a name that is not UTF-8 still gives a URL that is valid text
// and names that same file.
TEST(Url, FileURLOfBytesThatAreNotUtf8)
{
    const std::string path = "/tmp/caf\xe9 \xff\xfe/x\x80.txt";
    Url url = Url::fileURLWithPath(path);
    // Each byte that isn't UTF-8 becomes an uppercase %XX escape, so the text is plain ASCII and
    // therefore valid UTF-8.
    EXPECT_EQ(url.absoluteString(), "file:///tmp/caf%E9%20%FF%FE/x%80.txt");
    EXPECT_TRUE(g_utf8_validate(url.absoluteString().c_str(), -1, nullptr));
    EXPECT_EQ(url.path(), path);
    EXPECT_EQ(url.lastPathComponent(), "x\x80.txt");
    auto reparsed = Url::URLWithString(url.absoluteString());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->path(), path);
    // Appending escapes a non-UTF-8 component the same way and decodes it back to the raw byte.
    EXPECT_EQ(url.URLByAppendingPathComponent("\xe9").path(), path + "/\xe9");
}

TEST(Url, AppendingComponentsEscapesThem)
{
    Url dir = Url::fileURLWithPath("/cache/picked-files", true);
    EXPECT_EQ(dir.absoluteString(), "file:///cache/picked-files/");
    Url file = dir.URLByAppendingPathComponent("ID-my file%.pdf");
    EXPECT_EQ(file.absoluteString(), "file:///cache/picked-files/ID-my%20file%25.pdf");
    EXPECT_EQ(*file.path(), "/cache/picked-files/ID-my file%.pdf");
    // Passing true for a directory ends the text with a slash.
    EXPECT_EQ(Url::fileURLWithPath("/a").URLByAppendingPathComponent("b", true).absoluteString(), "file:///a/b/");
}

TEST(Url, SecurityScopeIsNeverStarted)
{
    // Returns false even for a plain file URL.
    EXPECT_FALSE(Url::fileURLWithPath("/tmp/x").startAccessingSecurityScopedResource());
}
