#include "platform/graphics/PngRows.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::png_rows {

namespace {

constexpr uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t { p[0] } << 24) | (uint32_t { p[1] } << 16) | (uint32_t { p[2] } << 8) | p[3];
}

struct Chunk {
    uint8_t type[4];
    size_t dataStart;
    uint32_t length;
};

bool isType(const Chunk& chunk, const char* type)
{
    return std::memcmp(chunk.type, type, 4) == 0;
}

// Walks the whole chunks after the signature, reading only their headers; stops at IEND,
// at a chunk that runs past the end, or where `visit` answers false.
template<class Visit>
void forEachChunk(const ByteSource& bytes, Visit visit)
{
    size_t at = sizeof signature;
    uint8_t head[8];
    while (at + 12 <= bytes.size() && bytes.read(at, head)) {
        Chunk chunk { { head[4], head[5], head[6], head[7] }, at + 8, bigEndian32(head) };
        if (chunk.length > bytes.size() - at - 12)
            return;
        if (!visit(chunk) || isType(chunk, "IEND"))
            return;
        at += 12 + size_t { chunk.length };
    }
}

// Reads a chunk's data in parts of at most `buffer`'s size, calling `part(data, length)`
// for each, and checks its CRC; false where it cannot be read, the CRC differs or `part`
// answers false.
template<class Part>
bool readChunk(const ByteSource& bytes, const Chunk& chunk, std::vector<uint8_t>& buffer, Part part)
{
    uLong crc = crc32(0, chunk.type, 4);
    for (size_t done = 0; done < chunk.length;) {
        size_t length = std::min(buffer.size(), chunk.length - done);
        if (!bytes.read(chunk.dataStart + done, { buffer.data(), length }))
            return false;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(length));
        done += length;
        if (!part(buffer.data(), length))
            return false;
    }
    uint8_t stored[4];
    return bytes.read(chunk.dataStart + chunk.length, stored) && crc == bigEndian32(stored);
}

// Hands the data of the IDAT chunks to `part` (through readChunk, so with their CRCs
// checked) until `part` has set `ended`; what follows the stream's end, IDAT chunks
// included, is passed over, as decoders do. False where a chunk cannot be read, its CRC
// differs or `part` answers false.
template<class Part>
bool readImageData(const ByteSource& bytes, std::vector<uint8_t>& buffer, const bool& ended, Part part)
{
    bool broken = false;
    forEachChunk(bytes, [&](const Chunk& chunk) {
        if (ended)
            return false;
        if (!isType(chunk, "IDAT"))
            return true;
        broken = !readChunk(bytes, chunk, buffer, part);
        return !broken;
    });
    return !broken;
}

// Filtered rows (filter byte, then the row) pass from the inflating thread to the caller
// in batches through a small ring of buffers.
class RowRing {
public:
    static constexpr int slots = 4;
    static constexpr int rowsPerSlot = 4;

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
// any fault before the last row. After the last row the stream must still end, with its
// checksum, in a chunk whose CRC holds, and give no more data: `intact` says whether it did.
void inflateRows(const ByteSource& bytes, int height, RowRing& ring, bool& intact)
{
    z_stream stream {};
    bool initialised = inflateInit(&stream) == Z_OK;
    int produced = 0, slot = 0;
    size_t slotBytes = ring.rowBytes() * RowRing::rowsPerSlot;
    uint8_t* out = initialised ? ring.acquireEmpty(slot) : nullptr;
    auto startSlot = [&] {
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(slotBytes, ring.rowBytes() * (height - produced)));
    };
    if (out)
        startSlot();
    bool ended = false, broken = !out;
    // Where data follows the last row, inflate has room for one byte of it, and fails.
    uint8_t beyond = 0;
    std::vector<uint8_t> buffer(64 * 1024);
    // Inflates one part of the compressed stream; false where it is broken, runs on past
    // the rows, or the consumer gave up.
    auto inflatePart = [&](const uint8_t* data, size_t length) {
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(length);
        while (stream.avail_in > 0 && !ended) {
            int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return false;
            ended = status == Z_STREAM_END;
            if (stream.avail_out == 0 && produced < height) {
                int rows = std::min(RowRing::rowsPerSlot, height - produced);
                ring.publish(slot++, rows, false);
                produced += rows;
                if (produced < height) {
                    out = ring.acquireEmpty(slot);
                    if (!out)
                        return false;
                    startSlot();
                } else {
                    stream.next_out = &beyond;
                    stream.avail_out = 1;
                }
            } else if (stream.avail_out == 0) {
                return false; // more data than the rows hold
            }
            if (status == Z_BUF_ERROR)
                break;
        }
        return true;
    };
    if (!broken)
        broken = !readImageData(bytes, buffer, ended, inflatePart);
    if (initialised)
        inflateEnd(&stream);
    if (produced < height)
        ring.publish(slot, 0, true);
    intact = !broken && ended && produced == height;
}

#if defined(__SSE2__)
// The Paeth predictor for the samples of one pixel at once, in 16-bit lanes: the row's
// slowest filter and the one encoders choose most.
template<int bpp>
void paethRow(uint8_t* row, const uint8_t* above, size_t length)
{
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xff);
    __m128i a = zero, c = zero;
    for (size_t i = 0; i < length; i += bpp) {
        uint32_t aboveWord = 0, rowWord = 0;
        std::memcpy(&aboveWord, above + i, bpp);
        std::memcpy(&rowWord, row + i, bpp);
        __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(aboveWord)), zero);
        __m128i raw = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(rowWord)), zero);
        __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
        pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
        pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
        // a where pa is the smallest, else b where pb is, else c: the standard's order.
        __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        __m128i takeA = _mm_cmpeq_epi16(smallest, pa), takeB = _mm_cmpeq_epi16(smallest, pb);
        __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
        __m128i predicted = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
        __m128i out = _mm_and_si128(_mm_add_epi16(raw, predicted), low);
        uint32_t outWord = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, out)));
        std::memcpy(row + i, &outWord, bpp);
        a = out;
        c = b;
    }
}
#else
template<int bpp>
void paethRow(uint8_t* row, const uint8_t* above, size_t length)
{
    auto paeth = [](int a, int b, int c) {
        int p = a + b - c;
        int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    for (size_t i = 0; i < bpp; ++i)
        row[i] = static_cast<uint8_t>(row[i] + above[i]);
    for (size_t i = bpp; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], above[i], above[i - bpp]));
}
#endif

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
        paethRow<bpp>(row, above, length);
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<Header> simpleHeader(const ByteSource& bytes)
{
    uint8_t start[sizeof signature];
    if (bytes.size() < sizeof signature + 25 || !bytes.read(0, start) || std::memcmp(start, signature, sizeof signature) != 0)
        return std::nullopt;
    std::optional<Header> header;
    bool first = true, usable = true;
    std::vector<uint8_t> buffer(13);
    forEachChunk(bytes, [&](const Chunk& chunk) {
        bool isHeader = isType(chunk, "IHDR");
        if (first != isHeader) {
            usable = false;
            return false;
        }
        first = false;
        if (isHeader) {
            // 8 bits, colour type 2 (RGB) or 6 (RGBA), deflate, adaptive filters, not interlaced.
            if (chunk.length != 13 || !readChunk(bytes, chunk, buffer, [](const uint8_t*, size_t) { return true; })) {
                usable = false;
                return false;
            }
            const uint8_t* d = buffer.data();
            uint32_t width = bigEndian32(d), height = bigEndian32(d + 4);
            if (d[8] != 8 || (d[9] != 2 && d[9] != 6) || d[10] != 0 || d[11] != 0 || d[12] != 0 || width < 1
                || height < 1 || width > 0x7fffffff / 4 || height > 0x7fffffff) {
                usable = false;
                return false;
            }
            header = Header { static_cast<int>(width), static_cast<int>(height), d[9] == 6 ? 4 : 3 };
            return true;
        }
        // A transparency chunk or an unknown critical chunk needs the general decoder.
        bool critical = !(chunk.type[0] & 0x20);
        bool known = isType(chunk, "IDAT") || isType(chunk, "IEND") || isType(chunk, "PLTE");
        if (isType(chunk, "tRNS") || (critical && !known)) {
            usable = false;
            return false;
        }
        return true;
    });
    return usable ? header : std::nullopt;
}

Rows forEachRow(const ByteSource& bytes, const Header& header, const std::function<void(const uint8_t*)>& row)
{
    size_t length = static_cast<size_t>(header.width) * header.channels;
    RowRing ring(length + 1);
    std::thread inflater;
    bool intact = false;
    try {
        inflater = std::thread([&] { inflateRows(bytes, header.height, ring, intact); });
    } catch (const std::system_error&) {
        return Rows::NotRead;
    }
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
    return ok && done == header.height && intact ? Rows::Whole : Rows::Damaged;
}

uint64_t scanlineBytes(uint32_t width, uint32_t height, unsigned bitsPerPixel, bool interlaced)
{
    struct Pass {
        uint32_t x0, y0, dx, dy;
    };
    static constexpr Pass whole[] = { { 0, 0, 1, 1 } };
    static constexpr Pass adam7[] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
        { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    uint64_t total = 0;
    for (const Pass& pass : interlaced ? std::span<const Pass>(adam7) : std::span<const Pass>(whole)) {
        uint64_t columns = width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        uint64_t rows = height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (columns > 0)
            total += rows * (1 + (columns * bitsPerPixel + 7) / 8);
    }
    return total;
}

bool imageDataIntact(const ByteSource& bytes, uint64_t expected)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    std::vector<uint8_t> buffer(64 * 1024), out(64 * 1024);
    uint64_t produced = 0;
    bool ended = false;
    auto inflatePart = [&](const uint8_t* data, size_t length) {
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(length);
        while (stream.avail_in > 0 && !ended) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                return false;
            produced += out.size() - stream.avail_out;
            ended = status == Z_STREAM_END;
            if (produced > expected)
                return false;
        }
        return true;
    };
    bool broken = !readImageData(bytes, buffer, ended, inflatePart);
    inflateEnd(&stream);
    return !broken && ended && produced == expected;
}

} // namespace platform::png_rows
