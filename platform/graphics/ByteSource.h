// The bytes of an image file, read where they are needed, so that walking a large file's
// structure or decoding it holds only a small part of it in memory at a time.
//
// Thread contract: a source may be read from several threads at once (each read stands
// alone: pread, or a copy from memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t size() const = 0;
    // Copies `out.size()` bytes from `offset`; false where they are not all there.
    virtual bool read(size_t offset, std::span<uint8_t> out) const = 0;
};

// Bytes already in memory (tests, and data that is no file).
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    {
    }
    size_t size() const override { return bytes_.size(); }
    bool read(size_t offset, std::span<uint8_t> out) const override;

private:
    std::span<const uint8_t> bytes_;
};

// A regular file, opened without blocking (a FIFO or a device is refused before any read)
// and read with pread; its size is the one it had when opened.
class FileByteSource final : public ByteSource {
public:
    static std::unique_ptr<FileByteSource> open(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    size_t size() const override { return size_; }
    bool read(size_t offset, std::span<uint8_t> out) const override;

private:
    FileByteSource(int descriptor, size_t size)
        : descriptor_(descriptor)
        , size_(size)
    {
    }
    int descriptor_;
    size_t size_;
};

// Random access to single bytes and short runs of a source through a window of `window`
// bytes, loaded around the place asked for.
class ByteWindow {
public:
    explicit ByteWindow(const ByteSource& source, size_t window = 64 * 1024)
        : source_(source)
        , capacity_(window)
    {
    }
    size_t size() const { return source_.size(); }
    // The byte at `at`; none past the end or where it cannot be read.
    std::optional<uint8_t> byte(size_t at);
    // `length` bytes (at most the window) from `at`, valid until the next call; none where
    // they are not all there.
    const uint8_t* bytes(size_t at, size_t length);

private:
    const ByteSource& source_;
    size_t capacity_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

} // namespace platform
