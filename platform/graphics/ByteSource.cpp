/*
 * Implements the byte sources and the window that reads through them. Both sources check that the
 * whole requested range lies inside their size before copying. ByteWindow keeps one buffer of at
 * most its capacity and reloads it from the source when a request falls outside that buffer.
 */
#include "platform/graphics/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool MemoryByteSource::read(size_t offset, std::span<uint8_t> out) const
{
    // Tests offset first, so bytes_.size() - offset cannot wrap around below zero.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
        return false;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

std::unique_ptr<FileByteSource> FileByteSource::open(const std::string& path)
{
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; the file type is checked next,
    // and the flag is cleared for regular files.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        ::close(descriptor);
        return nullptr;
    }
    int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<FileByteSource>(new FileByteSource(descriptor, static_cast<size_t>(status.st_size)));
}

FileByteSource::~FileByteSource()
{
    ::close(descriptor_);
}

bool FileByteSource::read(size_t offset, std::span<uint8_t> out) const
{
    if (offset > size_ || out.size() > size_ - offset)
        return false;
    size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked; the loop resumes where it stopped, retries on
        // EINTR, and fails on an error or on 0 when the file has become shorter than its recorded
        // size.
        ssize_t n = pread(descriptor_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<uint8_t> ByteWindow::byte(size_t at)
{
    const uint8_t* p = bytes(at, 1);
    if (!p)
        return std::nullopt;
    return *p;
}

const uint8_t* ByteWindow::bytes(size_t at, size_t length)
{
    if (length > capacity_ || at > size() || length > size() - at)
        return nullptr;
    if (at >= start_ && at + length <= start_ + buffer_.size())
        return buffer_.data() + (at - start_);
    // Load around `at`, reaching a quarter back so that a walk backwards also hits.
    size_t start = at > capacity_ / 4 ? at - capacity_ / 4 : 0;
    size_t end = std::min(size(), start + capacity_);
    if (end < at + length) {
        start = at;
        end = std::min(size(), start + capacity_);
    }
    buffer_.resize(end - start);
    if (!source_.read(start, buffer_)) {
        // Clearing leaves no stale bytes for later requests to match.
        buffer_.clear();
        start_ = 0;
        return nullptr;
    }
    start_ = start;
    return buffer_.data() + (at - start_);
}

} // namespace platform
