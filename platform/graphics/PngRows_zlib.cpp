#include "platform/graphics/PngRows.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <zlib.h>

namespace platform::png_rows {

namespace {

constexpr uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t { p[0] } << 24) | (uint32_t { p[1] } << 16) | (uint32_t { p[2] } << 8) | p[3];
}

struct Chunk {
    const uint8_t* type;
    const uint8_t* data;
    uint32_t length;
    uint32_t crc;
};

// Walks the whole chunks after the signature; stops at IEND, at a chunk that runs past the
// end, or where `visit` answers false.
template<class Visit>
void forEachChunk(std::span<const uint8_t> bytes, Visit visit)
{
    size_t at = sizeof signature;
    while (at + 12 <= bytes.size()) {
        uint32_t length = bigEndian32(bytes.data() + at);
        if (length > bytes.size() - at - 12)
            return;
        Chunk chunk { bytes.data() + at + 4, bytes.data() + at + 8, length, bigEndian32(bytes.data() + at + 8 + length) };
        if (!visit(chunk) || std::memcmp(chunk.type, "IEND", 4) == 0)
            return;
        at += 12 + length;
    }
}

bool crcMatches(const Chunk& chunk)
{
    uLong crc = crc32(0, chunk.type, 4);
    crc = crc32(crc, chunk.data, chunk.length);
    return crc == chunk.crc;
}

// Filtered rows (filter byte, then the row) pass from the inflating thread to the caller
// in batches through a small ring of buffers.
class RowRing {
public:
    static constexpr int slots = 4;
    static constexpr int rowsPerSlot = 32;

    explicit RowRing(size_t rowBytes)
        : rowBytes_(rowBytes)
    {
        for (auto& slot : slots_)
            slot.bytes.resize(rowBytes * rowsPerSlot);
    }

    size_t rowBytes() const { return rowBytes_; }

    // Producer: the next empty slot, or none where the consumer gave up.
    uint8_t* acquireEmpty(int index)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || !slots_[index % slots].full; });
        return abandoned_ ? nullptr : slots_[index % slots].bytes.data();
    }
    void publish(int index, int rows, bool failed)
    {
        {
            std::lock_guard lock(mutex_);
            auto& slot = slots_[index % slots];
            slot.full = true;
            slot.rows = rows;
            slot.failed = failed;
        }
        changed_.notify_all();
    }

    // Consumer: the next full slot's rows (0 and failed where the producer failed).
    const uint8_t* acquireFull(int index, int& rows, bool& failed)
    {
        std::unique_lock lock(mutex_);
        auto& slot = slots_[index % slots];
        changed_.wait(lock, [&] { return slot.full; });
        rows = slot.rows;
        failed = slot.failed;
        return slot.bytes.data();
    }
    void release(int index)
    {
        {
            std::lock_guard lock(mutex_);
            slots_[index % slots].full = false;
        }
        changed_.notify_all();
    }
    void abandon()
    {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        int rows = 0;
        bool full = false;
        bool failed = false;
    };
    size_t rowBytes_;
    Slot slots_[slots];
    std::mutex mutex_;
    std::condition_variable changed_;
    bool abandoned_ = false;
};

// Inflates the IDAT data into the ring, `height` rows in all; publishes a failed slot on
// any fault.
void inflateRows(std::span<const uint8_t> bytes, int height, RowRing& ring)
{
    z_stream stream {};
    bool initialised = inflateInit(&stream) == Z_OK;
    int produced = 0, slot = 0;
    uint8_t* out = initialised ? ring.acquireEmpty(slot) : nullptr;
    size_t slotBytes = ring.rowBytes() * RowRing::rowsPerSlot;
    auto fill = [&](int rows) {
        ring.publish(slot++, rows, false);
        produced += rows;
        out = produced < height ? ring.acquireEmpty(slot) : nullptr;
    };
    if (out) {
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(slotBytes, ring.rowBytes() * (height - produced)));
    }
    bool ended = false;
    forEachChunk(bytes, [&](const Chunk& chunk) {
        if (!out || ended)
            return false;
        if (std::memcmp(chunk.type, "IDAT", 4) != 0)
            return true;
        if (!crcMatches(chunk))
            return false;
        stream.next_in = const_cast<Bytef*>(chunk.data);
        stream.avail_in = chunk.length;
        while (stream.avail_in > 0 && out) {
            int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return false;
            if (stream.avail_out == 0) {
                int rows = std::min(RowRing::rowsPerSlot, height - produced);
                fill(rows);
                if (out) {
                    stream.next_out = out;
                    stream.avail_out = static_cast<uInt>(std::min<size_t>(slotBytes, ring.rowBytes() * (height - produced)));
                }
            }
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (status == Z_BUF_ERROR && stream.avail_in > 0)
                break;
        }
        return out != nullptr && !ended;
    });
    if (initialised)
        inflateEnd(&stream);
    if (produced < height)
        ring.publish(slot, 0, true);
}

uint8_t paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place against the row above (zeros for the first).
template<int bpp>
bool unfilter(uint8_t filter, uint8_t* row, const uint8_t* above, size_t length)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < length; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < length; ++i)
            row[i] = static_cast<uint8_t>(row[i] + above[i]);
        return true;
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = static_cast<uint8_t>(row[i] + (above[i] >> 1));
        for (size_t i = bpp; i < length; ++i)
            row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + above[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = static_cast<uint8_t>(row[i] + above[i]);
        for (size_t i = bpp; i < length; ++i)
            row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], above[i], above[i - bpp]));
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<Header> simpleHeader(std::span<const uint8_t> bytes)
{
    if (bytes.size() < sizeof signature + 25 || std::memcmp(bytes.data(), signature, sizeof signature) != 0)
        return std::nullopt;
    std::optional<Header> header;
    bool first = true, usable = true;
    forEachChunk(bytes, [&](const Chunk& chunk) {
        bool isHeader = std::memcmp(chunk.type, "IHDR", 4) == 0;
        if (first != isHeader) {
            usable = false;
            return false;
        }
        first = false;
        if (isHeader) {
            const uint8_t* d = chunk.data;
            // 8 bits, colour type 2 (RGB) or 6 (RGBA), deflate, adaptive filters, not interlaced.
            if (chunk.length != 13 || !crcMatches(chunk) || d[8] != 8 || (d[9] != 2 && d[9] != 6) || d[10] != 0
                || d[11] != 0 || d[12] != 0) {
                usable = false;
                return false;
            }
            uint32_t width = bigEndian32(d), height = bigEndian32(d + 4);
            if (width < 1 || height < 1 || width > 0x7fffffff / 4 || height > 0x7fffffff) {
                usable = false;
                return false;
            }
            header = Header { static_cast<int>(width), static_cast<int>(height), d[9] == 6 ? 4 : 3 };
            return true;
        }
        // A transparency chunk or an unknown critical chunk needs the general decoder.
        bool critical = !(chunk.type[0] & 0x20);
        bool known = std::memcmp(chunk.type, "IDAT", 4) == 0 || std::memcmp(chunk.type, "IEND", 4) == 0
            || std::memcmp(chunk.type, "PLTE", 4) == 0;
        if (std::memcmp(chunk.type, "tRNS", 4) == 0 || (critical && !known)) {
            usable = false;
            return false;
        }
        return true;
    });
    return usable ? header : std::nullopt;
}

bool forEachRow(std::span<const uint8_t> bytes, const Header& header, const std::function<void(const uint8_t*)>& row)
{
    size_t length = static_cast<size_t>(header.width) * header.channels;
    RowRing ring(length + 1);
    std::thread inflater([&] { inflateRows(bytes, header.height, ring); });
    std::vector<uint8_t> above(length, 0), current(length);
    bool ok = true;
    int done = 0;
    for (int slot = 0; ok && done < header.height; ++slot) {
        int rows = 0;
        bool failed = false;
        const uint8_t* filtered = ring.acquireFull(slot, rows, failed);
        ok = !failed && rows > 0;
        for (int r = 0; ok && r < rows; ++r) {
            const uint8_t* in = filtered + r * ring.rowBytes();
            std::memcpy(current.data(), in + 1, length);
            ok = header.channels == 4 ? unfilter<4>(in[0], current.data(), above.data(), length)
                                      : unfilter<3>(in[0], current.data(), above.data(), length);
            if (ok)
                row(current.data());
            std::swap(current, above);
        }
        done += rows;
        ring.release(slot);
    }
    ring.abandon();
    inflater.join();
    return ok && done == header.height;
}

} // namespace platform::png_rows
