// RNMacImageThumb in-process: compress of a large photographic JPEG and of a PNG with
// alpha, the video thumbnail at a key frame and just after one, and GdkPixbuf's own scaled
// load and save of the PNG as the peer. The JPEG written to the temporary directory is
// part of every measured call.
//
// The media come from $VELMARIN_BENCH_MEDIA (bench/peers-images.sh makes them there, so the
// peers read the same files); without it they are made in a temporary folder.
#include "host/testing/RecordingPromise.h"
#include "modules/media/RNMacImageThumb.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace {

std::string mediaFolder()
{
    static const std::string folder = [] {
        if (const char* given = getenv("VELMARIN_BENCH_MEDIA"))
            return std::string(given);
        std::string pattern = std::string(g_get_tmp_dir()) + "/velmarin-bench-media-XXXXXX";
        return std::string(g_mkdtemp(pattern.data()));
    }();
    return folder;
}

void makeWithFfmpeg(const std::string& path, const std::string& arguments)
{
    if (std::filesystem::exists(path))
        return;
    std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed: " + command);
}

// The same commands as bench/peers-images.sh.
std::string photoJpeg()
{
    std::string path = mediaFolder() + "/photo-4000x3000.jpg";
    makeWithFfmpeg(path, "-f lavfi -i testsrc2=s=4000x3000 -vf noise=alls=24:allf=t -frames:v 1 -q:v 3");
    return path;
}

std::string alphaPng()
{
    std::string path = mediaFolder() + "/alpha-4000x3000.png";
    makeWithFfmpeg(path, "-f lavfi -i testsrc2=s=4000x3000 -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'\" -frames:v 1");
    return path;
}

std::string video1080p()
{
    std::string path = mediaFolder() + "/video-1080p.mp4";
    makeWithFfmpeg(path, "-f lavfi -i testsrc2=s=1920x1080:r=25:d=20 -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0");
    return path;
}

// Output goes to a folder of its own, emptied after each call outside the timing.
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

void reportPeakMemory(benchmark::State& state)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template<class Call>
void runModuleCall(benchmark::State& state, Call call)
{
    auto module = std::make_shared<RNMacImageThumb>();
    Output output;
    // One call first: the process's first large allocations and file reads cost page
    // faults that a running application has long paid.
    {
        host::testing::RecordingPromise promise;
        host::testing::onMethodQueue([&] { call(*module, promise); });
        output.clear();
    }
    for (auto _ : state) {
        host::testing::RecordingPromise promise;
        host::testing::onMethodQueue([&] { call(*module, promise); });
        if (!promise.value()) {
            state.SkipWithError("the call rejected");
            break;
        }
        state.PauseTiming();
        output.clear();
        state.ResumeTiming();
    }
    reportPeakMemory(state);
}

void BM_CompressPhotoJpeg(benchmark::State& state)
{
    std::string source = photoJpeg();
    runModuleCall(state, [&](RNMacImageThumb& module, host::testing::RecordingPromise& promise) {
        module.compress(source, 1000, 1000, 0.75, promise.resolve(), promise.reject());
    });
}

void BM_CompressAlphaPng(benchmark::State& state)
{
    std::string source = alphaPng();
    runModuleCall(state, [&](RNMacImageThumb& module, host::testing::RecordingPromise& promise) {
        module.compress(source, 1000, 1000, 0.75, promise.resolve(), promise.reject());
    });
}

void BM_VideoThumbnail(benchmark::State& state)
{
    std::string source = video1080p();
    double timeStampMs = static_cast<double>(state.range(0));
    runModuleCall(state, [&](RNMacImageThumb& module, host::testing::RecordingPromise& promise) {
        module.createVideoThumbnail(source, timeStampMs, promise.resolve(), promise.reject());
    });
}

// The peer: GdkPixbuf's own scaled load (to fit 1000 x 1000) and JPEG save at quality 75.
void BM_PeerGdkPixbufScaledLoadAndSave(benchmark::State& state)
{
    std::string source = state.range(0) ? alphaPng() : photoJpeg();
    Output output;
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(source.c_str(), 1000, 1000, true, nullptr))
            g_object_unref(pixbuf);
    }
    for (auto _ : state) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(source.c_str(), 1000, 1000, true, nullptr);
        bool saved = pixbuf && gdk_pixbuf_save(pixbuf, output.file("peer.jpg").c_str(), "jpeg", nullptr, "quality", "75", nullptr);
        if (pixbuf)
            g_object_unref(pixbuf);
        if (!saved) {
            state.SkipWithError("GdkPixbuf failed");
            break;
        }
    }
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_CompressPhotoJpeg)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_CompressAlphaPng)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_VideoThumbnail)->Arg(10000)->Arg(11000)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_PeerGdkPixbufScaledLoadAndSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

BENCHMARK_MAIN();
