#include "platform/foundation/FileManager.h"

#include "platform/Services.h"
#include "platform/foundation/FileCopying.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <glib.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string pathOf(const Url& url)
{
    return url.path().value_or("");
}

void fail(Error* error, int code)
{
    if (error)
        *error = Error::posix(code);
}

bool makeDirectories(const std::string& path, bool intermediates, int& failure)
{
    if (intermediates) {
        if (g_mkdir_with_parents(path.c_str(), 0755) == 0)
            return true;
        failure = errno;
        return false;
    }
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    failure = errno;
    return false;
}

bool syncFile(int fd, int& failure)
{
    if (fsync(fd) == 0)
        return true;
    failure = errno;
    return false;
}

// Makes `to` a whole copy of the regular file `from`, synced to the disk with its folder
// entry, or leaves nothing there. The bytes go to a file with no name, which takes `to`
// only once whole; where the file system cannot make one they go to `to` itself, locked
// while written so that a cleanup can tell a copy under way from one killed half-way.
// Only regular files are copied: a pipe or a device could block or fill the disk.
bool copyFile(const std::string& from, const std::string& to, int& failure)
{
    FileDescriptor in = openRegularFileForReading(from, failure);
    if (!in)
        return false;
    struct stat st;
    if (fstat(in.get(), &st) != 0) {
        failure = errno;
        return false;
    }
    const std::string directory = parentDirectory(to);
    const unsigned mode = st.st_mode & 0777;
    FileDescriptor out = openUnnamedFile(directory, mode, failure);
    const bool named = !out;
    if (named) {
        if (failure != ENOTSUP)
            return false;
        out = FileDescriptor(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!out) {
            failure = errno;
            return false;
        }
        flock(out.get(), LOCK_EX);
    }
    if (!copyFileData(in.get(), out.get(), failure) || !syncFile(out.get(), failure)
        || (!named && !linkUnnamedFile(out.get(), to, failure))) {
        if (named)
            unlink(to.c_str());
        return false;
    }
    // A write error can show only at close, on network file systems.
    if (!out.close())
        failure = errno;
    else if (syncDirectory(directory, failure))
        return true;
    unlink(to.c_str());
    return false;
}

bool removeTree(const std::string& path, int& failure)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        failure = errno;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
        if (dir) {
            while (const char* name = g_dir_read_name(dir)) {
                if (!removeTree(path + "/" + name, failure)) {
                    g_dir_close(dir);
                    return false;
                }
            }
            g_dir_close(dir);
        }
        if (rmdir(path.c_str()) != 0) {
            failure = errno;
            return false;
        }
        return true;
    }
    if (unlink(path.c_str()) != 0) {
        failure = errno;
        return false;
    }
    return true;
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    close();
}

bool FileDescriptor::close()
{
    if (fd_ < 0)
        return true;
    return ::close(std::exchange(fd_, -1)) == 0;
}

FileDescriptor openRegularFileForReading(const std::string& path, int& failure)
{
    // O_NONBLOCK makes opening a FIFO without a writer return at once; the type is
    // checked on what was opened, so nothing can be swapped in between.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        failure = errno;
        return {};
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        failure = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        failure = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
        return {};
    }
    int flags = fcntl(file.get(), F_GETFL);
    if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failure = errno;
        return {};
    }
    return file;
}

FileManager& FileManager::defaultManager()
{
    if (auto installed = services::get<FileManager>())
        return *installed;
    static FileManager real;
    return real;
}

std::vector<Url> FileManager::urlsForDirectory(SearchPathDirectory)
{
    std::string caches = userDirectory("XDG_CACHE_HOME", ".cache") + "/velmarin";
    g_mkdir_with_parents(caches.c_str(), 0700);
    return { Url::fileURLWithPath(caches, true) };
}

bool FileManager::createDirectoryAtURL(const Url& url, bool withIntermediateDirectories, Error* error)
{
    int failure = 0;
    if (makeDirectories(pathOf(url), withIntermediateDirectories, failure))
        return true;
    fail(error, failure);
    return false;
}

bool FileManager::removeItemAtURL(const Url& url, Error* error)
{
    int failure = 0;
    if (removeTree(pathOf(url), failure))
        return true;
    fail(error, failure);
    return false;
}

bool FileManager::copyItemAtURL(const Url& source, const Url& destination, Error* error)
{
    int failure = 0;
    std::string to = pathOf(destination);
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        fail(error, EEXIST);
        return false;
    }
    if (copyFile(pathOf(source), to, failure))
        return true;
    fail(error, failure);
    return false;
}

bool FileManager::moveItemAtURL(const Url& source, const Url& destination, Error* error)
{
    std::string to = pathOf(destination);
    // renameat2(RENAME_NOREPLACE) would be atomic, but is not on every file system;
    // link() then unlink() gives the same no-replace guarantee for files.
    if (link(pathOf(source).c_str(), to.c_str()) == 0) {
        unlink(pathOf(source).c_str());
        return true;
    }
    int failure = errno;
    if (failure == EEXIST) {
        fail(error, EEXIST);
        return false;
    }
    struct stat st;
    if (lstat(to.c_str(), &st) != 0 && rename(pathOf(source).c_str(), to.c_str()) == 0)
        return true;
    fail(error, failure);
    return false;
}

std::optional<FileAttributes> FileManager::attributesOfItemAtPath(const std::string& path, Error* error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    return FileAttributes { static_cast<uint64_t>(st.st_size), S_ISDIR(st.st_mode) };
}

bool FileManager::fileExistsAtPath(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int reasonFileCouldNotBeMade(const std::string& path, int failure)
{
    if (failure != ENOENT)
        return failure;
    std::string folder = parentDirectory(path);
    bool folderMissing = false;
    struct stat st;
    for (std::string up; stat(folder.c_str(), &st) != 0 && errno == ENOENT && (up = parentDirectory(folder)) != folder;) {
        folder = up;
        folderMissing = true;
    }
    // The effective identity decides, as it did for the failed creation.
    if (folderMissing && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    return failure;
}

std::string userDirectory(const char* variable, const char* fallbackUnderHome)
{
    // Read anew each time (GLib caches its answer), so tests can point it elsewhere.
    // A relative value would depend on the working directory; the XDG rules say to
    // ignore it.
    const char* value = getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : g_get_home_dir()) + "/" + fallbackUnderHome;
}

std::string temporaryDirectory()
{
    // Only an absolute directory: every location made from it is handed out as a path.
    const char* tmp = getenv("TMPDIR");
    std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

} // namespace platform
