// RNMacImageThumb.compress in-process on the shared inputs (a 4000 x 3000 photographic
// JPEG and a 4000 x 3000 PNG with alpha, fitted into 1000 x 1000 at quality 0.75), and in
// the same run the libraries beneath it called by hand: GdkPixbuf's scaled load and save,
// and for the JPEG the floor, TurboJPEG's 1/4 DCT-scaled decode and encode. Each row gives
// the first call, the median of 10 calls after it, and the largest peak memory of three
// more calls above the memory just before each. Then the resident memory after 100 calls
// against that after the first, and the PSNR of what the image layer draws against
// the way it drew before it reduced while decoding (GdkPixbuf's scaled load, premultiplied).
//
// The inputs come from $VELMARIN_BENCH_DATA, else ${TMPDIR:-/tmp}/velmarin-bench-data;
// the shared make-data.sh makes them where they are missing.
#include "host/testing/RecordingPromise.h"
#include "modules/media/RNMacImageThumb.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int fit = 1000;
constexpr int calls = 10;

std::string dataFolder()
{
    if (const char* given = getenv("VELMARIN_BENCH_DATA"))
        return given;
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/velmarin-bench-data";
}

void makeDataWhereMissing(const std::string& folder)
{
    if (std::filesystem::exists(folder + "/photo_4000x3000.jpg") && std::filesystem::exists(folder + "/alpha_4000x3000.png"))
        return;
    for (const char* relative : { "/../shared/bench/make-data.sh", "/../../shared/bench/make-data.sh" }) {
        std::string script = std::string(VELMARIN_SOURCE_DIR) + relative;
        if (!std::filesystem::exists(script))
            continue;
        std::string command = "sh '" + script + "' '" + folder + "' >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
        return;
    }
    throw std::runtime_error("no inputs in " + folder + " and no make-data.sh beside the source tree");
}

// Resident pages now, from /proc/self/statm, in KiB.
long residentKiB()
{
    long size = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the allocator has handed out and not taken back, over all threads' arenas and
// its own mappings, in KiB.
long heapInUseKiB()
{
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

struct Memory {
    long resident;
    long heap;
};

// The largest memory above what there was before while `call` runs, sampled every 100 us
// by another thread, as resident pages and as heap in use; the larger counts. Resident
// pages alone miss memory that glibc gives back with madvise (the kernel's VmHWM does not
// see it) and pages that another thread faulted in but has not accounted yet.
long peakAboveBaselineKiB(const std::function<void()>& call)
{
    Memory before { residentKiB(), heapInUseKiB() };
    std::atomic<bool> running { true };
    std::atomic<long> resident { before.resident }, heap { before.heap };
    auto sample = [&] {
        resident = std::max(resident.load(), residentKiB());
        heap = std::max(heap.load(), heapInUseKiB());
    };
    std::thread sampler([&] {
        while (running) {
            sample();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    call();
    running = false;
    sampler.join();
    sample();
    return std::max(resident - before.resident, heap - before.heap);
}

struct Row {
    std::string name;
    double firstMs = 0;
    double medianMs = 0;
    double peakMiB = 0;
};

Row measure(const std::string& name, const std::function<void()>& call)
{
    Row row { name };
    std::vector<double> times;
    for (int i = 0; i <= calls; ++i) {
        auto start = std::chrono::steady_clock::now();
        call();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i == 0)
            row.firstMs = ms;
        else
            times.push_back(ms);
    }
    // Memory apart from the timing: with the heap's free pages handed back first, what a
    // call needs shows as new resident pages rather than hiding in memory it reuses.
    for (int i = 0; i < 3; ++i) {
        malloc_trim(0);
        row.peakMiB = std::max(row.peakMiB, peakAboveBaselineKiB(call) / 1024.0);
    }
    std::sort(times.begin(), times.end());
    row.medianMs = (times[calls / 2 - 1] + times[calls / 2]) / 2;
    return row;
}

class Output {
public:
    Output()
    {
        std::string pattern = std::string(g_get_tmp_dir()) + "/velmarin-bench-out-XXXXXX";
        folder_ = g_mkdtemp(pattern.data());
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~Output() { std::filesystem::remove_all(folder_); }
    void clear()
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            std::filesystem::remove(entry.path());
    }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
};

void compressOnce(RNMacImageThumb& module, const std::string& source, Output& output)
{
    host::testing::RecordingPromise promise;
    host::testing::onMethodQueue([&] { module.compress(source, fit, fit, 0.75, promise.resolve(), promise.reject()); });
    if (!promise.value())
        throw std::runtime_error("compress rejected " + source);
    output.clear();
}

void gdkPixbufScaledLoadAndSave(const std::string& source, Output& output)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(source.c_str(), fit, fit, true, nullptr);
    bool saved = pixbuf && gdk_pixbuf_save(pixbuf, output.file("peer.jpg").c_str(), "jpeg", nullptr, "quality", "75", nullptr);
    if (pixbuf)
        g_object_unref(pixbuf);
    if (!saved)
        throw std::runtime_error("GdkPixbuf failed on " + source);
}

// The floor: the file's bytes, TurboJPEG at 1/4 scale into RGBX, encoded at 75 4:2:0, written.
void turboJpegFloor(const std::string& source, Output& output)
{
    gchar* bytes = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(source.c_str(), &bytes, &length, nullptr))
        throw std::runtime_error("cannot read " + source);
    tjhandle decoder = tjInitDecompress(), encoder = tjInitCompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    tjDecompressHeader3(decoder, reinterpret_cast<unsigned char*>(bytes), length, &width, &height, &subsampling, &colorspace);
    int w = (width + 3) / 4, h = (height + 3) / 4;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4);
    int decoded = tjDecompress2(decoder, reinterpret_cast<unsigned char*>(bytes), length, pixels.data(), w, w * 4, h, TJPF_BGRX, 0);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int encoded = tjCompress2(encoder, pixels.data(), w, w * 4, h, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 75, TJFLAG_FASTDCT);
    bool written = decoded == 0 && encoded == 0 && g_file_set_contents(output.file("floor.jpg").c_str(), reinterpret_cast<char*>(jpeg), static_cast<gssize>(size), nullptr);
    tjFree(jpeg);
    tjDestroy(decoder);
    tjDestroy(encoder);
    g_free(bytes);
    if (!written)
        throw std::runtime_error("TurboJPEG failed on " + source);
}

// What the image layer draws for the whole image into a bitmap of the fitted size, as
// compress does.
std::shared_ptr<platform::BitmapImageRep> drawnByImageLayer(const std::string& source, int width, int height)
{
    auto image = platform::Image::imageWithContentsOfFile(source);
    auto bitmap = platform::BitmapImageRep::bitmapWithPixelsWide(width, height);
    platform::GraphicsContext::saveGraphicsState();
    auto context = platform::GraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    platform::GraphicsContext::setCurrentContext(context);
    image->drawInRect({ { 0, 0 }, { double(width), double(height) } }, {}, platform::CompositingOperation::Copy, 1.0);
    context->flushGraphics();
    platform::GraphicsContext::restoreGraphicsState();
    return bitmap;
}

// The earlier way: GdkPixbuf loaded at the fitted size, premultiplied, copied one to one.
std::vector<uint8_t> drawnBefore(const std::string& source, int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(source.c_str(), width, height, false, nullptr);
    if (!pixbuf)
        throw std::runtime_error("GdkPixbuf failed on " + source);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guint8* p = pixels + y * stride + x * channels;
            uint32_t a = alpha ? p[3] : 255;
            uint8_t* o = &out[(static_cast<size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
            o[3] = static_cast<uint8_t>(a);
        }
    g_object_unref(pixbuf);
    return out;
}

// PSNR over the premultiplied red, green, blue and alpha samples.
double psnr(const platform::BitmapImageRep& now, const std::vector<uint8_t>& before)
{
    double squares = 0;
    int width = static_cast<int>(now.pixelsWide()), height = static_cast<int>(now.pixelsHigh());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto c = now.colorAt(x, y);
            const uint8_t* b = &before[(static_cast<size_t>(y) * width + x) * 4];
            for (auto [p, q] : { std::pair { c.red, b[0] }, { c.green, b[1] }, { c.blue, b[2] }, { c.alpha, b[3] } })
                squares += (double(p) - q) * (double(p) - q);
        }
    double mse = squares / (4.0 * width * height);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

void printRow(const Row& row)
{
    std::printf("%-46s %9.1f %9.1f %10.1f\n", row.name.c_str(), row.firstMs, row.medianMs, row.peakMiB);
}

} // namespace

int main()
{
    std::string folder = dataFolder();
    makeDataWhereMissing(folder);
    std::string jpeg = folder + "/photo_4000x3000.jpg", png = folder + "/alpha_4000x3000.png";
    Output output;
    auto module = std::make_shared<RNMacImageThumb>();

    // Fitted sizes of both inputs; the bitmap the call needs is this size, 4 bytes a pixel.
    constexpr int width = 1000, height = 750;
    constexpr double bitmapMiB = width * height * 4 / 1048576.0;

    std::printf("inputs: %s; fit %d x %d, quality 0.75; %d calls after a first\n\n", folder.c_str(), fit, fit, calls);
    std::printf("%-46s %9s %9s %10s\n", "", "first ms", "median ms", "peak MiB");
    Row compressJpeg = measure("compress photo JPEG", [&] { compressOnce(*module, jpeg, output); });
    Row peerJpeg = measure("GdkPixbuf at_scale + save, photo JPEG", [&] { gdkPixbufScaledLoadAndSave(jpeg, output); });
    Row floorJpeg = measure("TurboJPEG 1/4 DCT + encode, photo JPEG (floor)", [&] { turboJpegFloor(jpeg, output); });
    Row compressPng = measure("compress alpha PNG", [&] { compressOnce(*module, png, output); });
    Row peerPng = measure("GdkPixbuf at_scale + save, alpha PNG", [&] { gdkPixbufScaledLoadAndSave(png, output); });
    for (const Row* row : { &compressJpeg, &peerJpeg, &floorJpeg, &compressPng, &peerPng })
        printRow(*row);

    std::printf("\nJPEG: compress / floor %.2f (first call %.2f); PNG: compress / GdkPixbuf %.2f\n",
        compressJpeg.medianMs / floorJpeg.medianMs, compressJpeg.firstMs / floorJpeg.medianMs,
        compressPng.medianMs / peerPng.medianMs);
    std::printf("peak above baseline / the %.2f MiB bitmap: JPEG %.2f, PNG %.2f\n", bitmapMiB,
        compressJpeg.peakMiB / bitmapMiB, compressPng.peakMiB / bitmapMiB);

    for (const auto& [name, source] : { std::pair { "JPEG", jpeg }, { "PNG", png } }) {
        compressOnce(*module, source, output);
        Memory afterFirst { residentKiB(), heapInUseKiB() };
        for (int i = 0; i < 100; ++i)
            compressOnce(*module, source, output);
        std::printf("after 100 %s calls - after the first: resident %+.1f MiB, heap in use %+.1f MiB\n", name,
            (residentKiB() - afterFirst.resident) / 1024.0, (heapInUseKiB() - afterFirst.heap) / 1024.0);
    }

    // At the fitted size, which the reduced decodes reach exactly, and at one they do not.
    for (auto [w, h] : { std::pair { width, height }, { 900, 675 } })
        for (const auto& [name, source] : { std::pair { "JPEG", jpeg }, { "PNG", png } }) {
            double db = 0;
            host::testing::onMethodQueue([&] { db = psnr(*drawnByImageLayer(source, w, h), drawnBefore(source, w, h)); });
            std::printf("PSNR of the drawn %s at %d x %d against the earlier drawing: %.1f dB\n", name, w, h, db);
        }
    return 0;
}
