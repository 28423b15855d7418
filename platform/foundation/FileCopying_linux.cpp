#include "platform/foundation/FileCopying.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Where the kernel cannot copy between these two files (another file system, a kernel
// or file system without the call), reads and writes take over.
bool kernelCopyRefused(int code)
{
    return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EBADF;
}

bool writeAllAt(int out, const char* bytes, size_t size, off_t at, int& failure)
{
    for (size_t done = 0; done < size;) {
        ssize_t written = pwrite(out, bytes + done, size - done, at + static_cast<off_t>(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            failure = errno;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Copies [from, to) of `in` to the same offsets of `out`; `reached` says where the source
// ended, short of `to` where it is shorter than it said. `kernelCopy` is cleared for good
// once the kernel refuses.
bool copyRange(int in, int out, off_t from, off_t to, bool& kernelCopy, off_t& reached, int& failure)
{
    std::vector<char> buffer;
    off_t at = from;
    while (at < to) {
        size_t want = static_cast<size_t>(std::min<off_t>(to - at, off_t { 1 } << 30));
        if (kernelCopy) {
            loff_t inOffset = at, outOffset = at;
            ssize_t n = copy_file_range(in, &inOffset, out, &outOffset, want, 0);
            if (n > 0) {
                at += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Nought may be a file system's way of saying it cannot; a read tells an end.
            if (n < 0 && !kernelCopyRefused(errno)) {
                failure = errno;
                return false;
            }
            kernelCopy = false;
        }
        if (buffer.empty())
            buffer.resize(1 << 20);
        ssize_t n = pread(in, buffer.data(), std::min(want, buffer.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            return false;
        }
        if (n == 0)
            break;
        if (!writeAllAt(out, buffer.data(), static_cast<size_t>(n), at, failure))
            return false;
        at += n;
    }
    reached = at;
    return true;
}

bool truncateTo(int out, off_t size, int& failure)
{
    if (ftruncate(out, size) == 0)
        return true;
    failure = errno;
    return false;
}

} // namespace

bool copyFileData(int in, int out, int& failure)
{
    struct stat st;
    if (fstat(in, &st) != 0) {
        failure = errno;
        return false;
    }
    // A clone shares the source's extents: no bytes move and holes stay.
    if (ioctl(out, FICLONE, in) == 0)
        return true;
    off_t reached = 0;
    bool kernelCopy = true;
    // A file that says it is empty may still hold bytes (those the kernel makes as they
    // are read): read it to its end.
    if (st.st_size == 0) {
        kernelCopy = false;
        return copyRange(in, out, 0, std::numeric_limits<off_t>::max(), kernelCopy, reached, failure);
    }
    const off_t end = st.st_size;
    for (off_t at = 0; at < end;) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // nothing but a hole from here
        off_t hole = end;
        if (data < 0)
            data = at; // a file system that cannot tell holes: all of it is data
        else if ((hole = lseek(in, data, SEEK_HOLE)) < 0 || hole > end)
            hole = end;
        if (data >= end)
            break;
        if (!copyRange(in, out, data, hole, kernelCopy, reached, failure))
            return false;
        if (reached < hole)
            return truncateTo(out, reached, failure); // the source shrank meanwhile
        at = hole;
    }
    // A hole at the end has no data to write; the size makes it.
    return truncateTo(out, end, failure);
}

FileDescriptor openUnnamedFile(const std::string& directory, unsigned mode, int& failure)
{
    FileDescriptor file(open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (file)
        return file;
    // EISDIR: a kernel without O_TMPFILE took it for a plain open of the folder.
    failure = errno == EISDIR || errno == EOPNOTSUPP ? ENOTSUP : errno;
    return {};
}

bool linkUnnamedFile(int fd, const std::string& path, int& failure)
{
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    failure = errno;
    // Without /proc the descriptor itself can be linked, by a process allowed to.
    if (failure == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        failure = errno;
    }
    return false;
}

bool syncDirectory(const std::string& directory, int& failure)
{
    FileDescriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        failure = errno;
        return false;
    }
    // EINVAL: a file system that keeps no folder entries of its own to flush.
    if (fsync(folder.get()) == 0 || errno == EINVAL)
        return true;
    failure = errno;
    return false;
}

std::string parentDirectory(const std::string& path)
{
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

} // namespace platform
