/*
 * Exercises the default FileManager against a real temporary folder: where the cache directory
 * lands from XDG_CACHE_HOME, TMPDIR and HOME; how copy, remove, create and attribute calls fail
 * and what POSIX error they carry; which sources a copy refuses; and how much disk a copy takes.
 * Each test makes its own folder and reaches FileManager only through defaultManager(). Copies are
 * checked byte for byte, by size, and by the 512-byte blocks the copy holds on disk.
 */
#include "platform/foundation/FileManager.h"

#include "support/HangWatchdog.h"
#include "support/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using velmarin::testing::TemporaryFolder;

// Reads the whole file in binary mode, so zero bytes and non-text content come back unchanged.
static std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FileManager, CachesDirectoryFollowsXdgAndIsCreated)
{
    TemporaryFolder folder;
    // Overwrite flag 1 lets the test folder replace any inherited value; the manager adds
    // "velmarin" below it and creates that directory.
    setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
    auto urls = FileManager::defaultManager().urlsForDirectory(SearchPathDirectory::Caches);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(*urls[0].path(), folder.path() + "/velmarin");
    EXPECT_TRUE(FileManager::defaultManager().fileExistsAtPath(folder.path() + "/velmarin"));
}

TEST(FileManager, CopyFailsOnExistingDestinationAndKeepsIt)
{
    TemporaryFolder folder;
    auto& fm = FileManager::defaultManager();
    // The name has a space and a percent sign, so the copy must escape them through
    // fileURLWithPath and decode them back to the same path.
    Url source = Url::fileURLWithPath(folder.write("a b%.txt", "new"));
    Url destination = Url::fileURLWithPath(folder.write("dest.txt", "old"));
    Error error;
    // A copy never overwrites: it reports EEXIST, and the destination still holds "old".
    EXPECT_FALSE(fm.copyItemAtURL(source, destination, &error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(error.domain, PosixErrorDomain);
    EXPECT_TRUE(error.localizedDescription.has_value());
    EXPECT_EQ(readAll(folder.file("dest.txt")), "old");

    ASSERT_TRUE(fm.removeItemAtURL(destination, &error));
    ASSERT_TRUE(fm.copyItemAtURL(source, destination, &error));
    EXPECT_EQ(readAll(folder.file("dest.txt")), "new");
    auto attributes = fm.attributesOfItemAtPath(folder.file("dest.txt"), &error);
    ASSERT_TRUE(attributes);
    // 3 is the length of "new", so the attributes describe the copied file and not the removed
    // one.
    EXPECT_EQ(attributes->size, 3u);
}

TEST(FileManager, FailuresCarryTheSystemText)
{
    TemporaryFolder folder;
    auto& fm = FileManager::defaultManager();
    Error error;
    EXPECT_FALSE(fm.copyItemAtURL(Url::fileURLWithPath(folder.file("missing")), Url::fileURLWithPath(folder.file("x")), &error));
    EXPECT_EQ(error.code, ENOENT);
    // The description is the C library's text for the errno, not a text of the manager's own.
    EXPECT_EQ(error.localizedDescription, "No such file or directory");
    // A failed lookup gives an empty result, which tests false.
    EXPECT_FALSE(fm.attributesOfItemAtPath(folder.file("missing"), &error));
    EXPECT_FALSE(fm.removeItemAtURL(Url::fileURLWithPath(folder.file("missing")), &error));
}

TEST(FileManager, CreateAndRemoveDirectoryTrees)
{
    TemporaryFolder folder;
    auto& fm = FileManager::defaultManager();
    Url deep = Url::fileURLWithPath(folder.file("a/b/c"), true);
    Error error;
    // Without intermediate directories, creating a/b/c fails because a and a/b don't exist; with
    // true, all three are made.
    EXPECT_FALSE(fm.createDirectoryAtURL(deep, false, &error));
    ASSERT_TRUE(fm.createDirectoryAtURL(deep, true, &error));
    folder.write("a/b/c/f.txt", "x");
    // Removing "a" takes the whole tree, including directories that still hold files.
    ASSERT_TRUE(fm.removeItemAtURL(Url::fileURLWithPath(folder.file("a")), &error));
    EXPECT_FALSE(fm.fileExistsAtPath(folder.file("a")));
}

// Only regular files are copied: a FIFO with no writer would block the copy for good and
// /dev/zero would fill the disk. Neither leaves anything at the destination.
TEST(FileManager, CopiesRegularFilesOnly)
{
    TemporaryFolder folder;
    std::string fifo = folder.file("pipe");
    // The FIFO has no reader or writer, so opening it to read would block.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string source;
        int code;
    } cases[] = {
        { fifo, ENOTSUP },
        { "/dev/zero", ENOTSUP },
        { folder.path(), EISDIR },
    };
    // Set up before the loop, so every copy in it runs under the one 20-second limit.
    velmarin::testing::HangWatchdog watchdog("copying a FIFO or a device", std::chrono::seconds(20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case uses the same destination; the existence check below shows it was never
        // created, so the next case starts clean.
        Url destination = Url::fileURLWithPath(folder.file("copy"));
        Error error;
        EXPECT_FALSE(FileManager::defaultManager().copyItemAtURL(Url::fileURLWithPath(c.source), destination, &error));
        // The whole Error is compared, so the domain must be POSIX as well as the code matching.
        EXPECT_EQ(error, Error::posix(c.code));
        EXPECT_FALSE(FileManager::defaultManager().fileExistsAtPath(folder.file("copy")));
    }
}

// Relative values would name different places as the working directory changes; they
// count as unset.
TEST(FileManager, RelativeTemporaryAndCacheDirectoriesAreIgnored)
{
    TemporaryFolder home;
    // Values are saved before being overwritten; an unset variable is saved as an empty string.
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    std::string savedTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    std::string savedCache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("TMPDIR", "relout", 1);
    setenv("XDG_CACHE_HOME", "relcache", 1);
    // A relative TMPDIR falls back to /tmp, and a relative XDG_CACHE_HOME to HOME plus "/.cache".
    EXPECT_EQ(temporaryDirectory(), "/tmp");
    EXPECT_EQ(userDirectory("XDG_CACHE_HOME", ".cache"), home.path() + "/.cache");
    auto urls = FileManager::defaultManager().urlsForDirectory(SearchPathDirectory::Caches);
    EXPECT_EQ(*urls.at(0).path(), home.path() + "/.cache/velmarin");

    // An absolute TMPDIR is used with its trailing slashes trimmed: "<home>/t//" gives "<home>/t".
    setenv("TMPDIR", (home.path() + "/t//").c_str(), 1);
    EXPECT_EQ(temporaryDirectory(), home.path() + "/t");
    setenv("HOME", savedHome.c_str(), 1);
    setenv("TMPDIR", savedTmp.c_str(), 1);
    setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
}

// A copy holds the source's bytes, and its holes stay holes: a sparse file of 64 MiB with
// a few data regions takes about the source's room on the disk, not 64 MiB.
TEST(FileManager, CopiesKeepTheBytesAndTheHoles)
{
    TemporaryFolder folder;
    constexpr off_t MiB = 1 << 20;
    std::string sparse = folder.file("sparse");
    {
        std::ofstream out(sparse, std::ios::binary);
        out << "head";
        // Layout: "head" at 0, a hole up to 32 MiB, then 3 MiB + 17 bytes of 'x'; truncate below
        // stretches the file to 64 MiB, leaving a second hole at the end.
        out.seekp(32 * MiB);
        out << std::string(3 * MiB + 17, 'x');
    }
    ASSERT_EQ(truncate(sparse.c_str(), 64 * MiB), 0);
    // 5 MiB + 3 bytes is not a whole number of blocks, so the last block of the copy is partial.
    std::string dense(5 * MiB + 3, '\0');
    for (size_t i = 0; i < dense.size(); ++i)
        dense[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        const char* what;
        std::string source;
    } cases[] = {
        { "sparse, a hole at the end", sparse },
        { "dense, no block size", folder.write("dense", dense) },
        { "empty", folder.write("empty", "") },
        // The kernel makes these bytes as they are read; the file says it is empty.
        { "a file that says it is empty", "/proc/self/mountinfo" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string copy = folder.file("copy");
        Error error;
        // On failure the manager's error text is printed with the assertion.
        ASSERT_TRUE(FileManager::defaultManager().copyItemAtURL(Url::fileURLWithPath(c.source), Url::fileURLWithPath(copy), &error))
            << error.localizedDescription.value_or("");
        std::string copied = readAll(copy);
        // The bytes are made fresh on each read, so two reads can't be compared; only a bare "/"
        // field, as the mount table shows for the root, is looked for.
        if (c.source.starts_with("/proc")) {
            EXPECT_NE(copied.find(" / "), std::string::npos) << copied;
        } else {
            EXPECT_TRUE(copied == readAll(c.source));
        }
        struct stat from, to;
        ASSERT_EQ(stat(c.source.c_str(), &from), 0);
        ASSERT_EQ(stat(copy.c_str(), &to), 0);
        // The /proc file reports size 0, so the copy's size is checked against the bytes actually
        // read instead.
        EXPECT_EQ(to.st_size, from.st_size > 0 ? from.st_size : static_cast<off_t>(copied.size()));
        // st_blocks counts 512-byte units; a little slack for the file system's own
        // allocation rounding.
        EXPECT_LE(to.st_blocks, from.st_blocks + 1024) << "bytes on the disk: " << to.st_blocks * 512;
        // Removed because a copy refuses an existing destination, and the next case copies to the
        // same name.
        ASSERT_EQ(unlink(copy.c_str()), 0);
    }
}
