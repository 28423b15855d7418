// The copy beneath save and pick, with the real file manager: what a power cut, a killed
// process and an earlier killed run leave behind.
#include "DocumentPickerFixture.h"
#include "modules/documents/FileCopy.h"

#include "support/HangWatchdog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace documents::testing;
using platform::FileManager;
using platform::Url;
using velmarin::testing::TemporaryFolder;

namespace {

// A file of `size` bytes that are not all alike, written quickly.
std::string writeDenseFile(const std::string& path, size_t size)
{
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 11);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (size_t done = 0; fd >= 0 && done < size;) {
        size_t n = std::min(block.size(), size - done);
        block[0] = static_cast<char>(done >> 20);
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n))
            break;
        done += n;
    }
    close(fd);
    return path;
}

std::optional<platform::Error> copy(const std::string& from, const std::string& to)
{
    return documents::copyIntoPlace(FileManager::defaultManager(), Url::fileURLWithPath(from), Url::fileURLWithPath(to));
}

// Whether the process holds a file open under `folder`, as a copy into it does.
bool holdsFileIn(pid_t pid, const std::string& folder)
{
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failure)) {
        std::error_code unreadable;
        auto target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.starts_with(folder + "/"))
            return true;
    }
    return false;
}

// The kernel's count of a file's pages not yet written to the disk (cachestat, Linux
// 6.5); none where the kernel cannot tell.
struct PageCacheRange {
    uint64_t offset, length;
};
struct PageCacheState {
    uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};
constexpr long CachestatCall = 451;

std::optional<uint64_t> unwrittenPages(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    PageCacheRange range { 0, 0 };
    PageCacheState state {};
    long result = fd >= 0 ? syscall(CachestatCall, fd, &range, &state, 0) : -1;
    close(fd);
    if (result != 0)
        return std::nullopt;
    return state.dirty + state.writeback;
}

} // namespace

// SIGKILL while a large save is under way: the folder holds what it held before, the
// file at the destination included, and no partial copy.
TEST(FileCopy, AKilledCopyLeavesTheFolderAsItWas)
{
    TemporaryFolder sources, target;
    std::string source = writeDenseFile(sources.file("large.bin"), size_t { 512 } << 20);
    std::string destination = target.write("kept.txt", "old");
    auto before = folderContents(target.path());
    velmarin::testing::HangWatchdog watchdog("a copy killed half-way", std::chrono::seconds(120));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(copy(source, destination) ? 1 : 0);
    bool seen = false;
    int status = 0;
    while (!(seen = holdsFileIn(child, target.path())) && waitpid(child, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    if (!seen || !WIFSIGNALED(status))
        GTEST_SKIP() << "the copy ended before it could be killed";

    EXPECT_EQ(folderContents(target.path()), before);
    EXPECT_EQ(readAll(destination), "old");
}

// A partial copy that a killed run left is removed by the next copy into its folder; a
// copy under way (locked, or written to moments ago) and every other file stay.
TEST(FileCopy, PartialsThatAKilledRunLeftAreRemovedByTheNextCopy)
{
    TemporaryFolder target;
    std::string source = target.write("source.txt", "new");
    auto writeAged = [&](const std::string& name, std::chrono::seconds age) {
        std::string path = target.write(name, "part");
        struct timespec times[2] = { { time(nullptr) - age.count(), 0 }, { time(nullptr) - age.count(), 0 } };
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    };
    const auto hourAgo = std::chrono::hours(1);
    writeAged(".velmarin-left-by-a-killed-run.partial", hourAgo);
    writeAged(".velmarin-written-just-now.partial", std::chrono::seconds(0));
    writeAged("other.partial", hourAgo);
    writeAged(".velmarin-.partial", hourAgo);
    std::string locked = writeAged(".velmarin-under-way.partial", hourAgo);
    int held = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(mkdir(target.file(".velmarin-a-folder.partial").c_str(), 0755), 0);

    EXPECT_FALSE(copy(source, target.file("saved.txt")));
    close(held);
    EXPECT_EQ(folderContents(target.path()),
        (std::vector<std::string> { ".velmarin-.partial", ".velmarin-a-folder.partial", ".velmarin-under-way.partial",
            ".velmarin-written-just-now.partial", "other.partial", "saved.txt", "source.txt" }));
    EXPECT_EQ(readAll(target.file("saved.txt")), "new");
}

// When the copy returns, its bytes are on the disk (no page waits to be written), so a
// power cut then cannot cost the saved file.
TEST(FileCopy, TheCopyIsOnTheDiskWhenItIsInPlace)
{
    TemporaryFolder target;
    struct statfs fileSystem;
    ASSERT_EQ(statfs(target.path().c_str(), &fileSystem), 0);
    if (fileSystem.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "a tmpfs keeps every page in memory";
    std::string source = writeDenseFile(target.file("source.bin"), size_t { 8 } << 20);
    if (!unwrittenPages(source))
        GTEST_SKIP() << "this kernel does not count a file's unwritten pages";
    for (const char* what : { "a new file", "over the file there" }) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(copy(source, target.file("saved.bin")));
        EXPECT_EQ(unwrittenPages(target.file("saved.bin")), uint64_t { 0 });
    }
}
