// The video thumbnail in-process through the FFmpeg backend: the work createVideoThumbnail
// does (asset, duration, generator turned and fitted within 320 x 320 at infinite
// tolerance, frame, bitmap, JPEG at 0.5, atomic write into the temporary directory), and
// the frame extraction alone, on a 1080p H.264 file with a key frame every 2 s, at 10 s
// (a key frame) and at 11 s (just past one: nothing past the key frame is decoded).
//
// The video comes from $VELMARIN_BENCH_MEDIA (bench/peers-video.sh and
// bench/peers-images.sh make it there, so the peers read the same file); without it, it is
// made in a temporary folder.
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/graphics/BitmapImageRep.h"
#include "platform/video/Asset.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <glib.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace {

std::string video1080p()
{
    static const std::string path = [] {
        std::string folder;
        if (const char* given = getenv("VELMARIN_BENCH_MEDIA")) {
            folder = given;
        } else {
            std::string pattern = std::string(g_get_tmp_dir()) + "/velmarin-bench-media-XXXXXX";
            folder = g_mkdtemp(pattern.data());
        }
        std::string file = folder + "/video-1080p.mp4";
        // The same command as bench/peers-video.sh.
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=20 -c:v libx264 "
                              "-pix_fmt yuv420p -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 '"
            + file + "'";
        if (!std::filesystem::exists(file) && std::system(command.c_str()) != 0)
            throw std::runtime_error("ffmpeg failed: " + command);
        return file;
    }();
    return path;
}

platform::FrameImageRef frameAt(const platform::Url& url, double seconds, double* durationSeconds)
{
    auto asset = platform::Asset::assetWithURL(url);
    platform::MediaTime duration = asset->duration();
    *durationSeconds = duration.isNumeric() ? duration.seconds() : 0;
    auto generator = platform::AssetImageGenerator::generatorWithAsset(asset);
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize({ 320, 320 });
    generator->setRequestedTimeToleranceBefore(platform::MediaTime::positiveInfinity());
    generator->setRequestedTimeToleranceAfter(platform::MediaTime::positiveInfinity());
    platform::Error error;
    auto frame = generator->copyImageAtTime(platform::MediaTime::makeWithSeconds(seconds, 600), &error);
    if (!frame)
        throw std::runtime_error(error.localizedDescription.value_or("no frame"));
    return frame;
}

void reportPeakMemory(benchmark::State& state)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_VideoThumbnail(benchmark::State& state)
{
    auto url = platform::Url::fileURLWithPath(video1080p());
    double seconds = static_cast<double>(state.range(0)) / 1000.0;
    for (auto _ : state) {
        double duration = 0;
        auto frame = frameAt(url, seconds, &duration);
        auto bitmap = platform::BitmapImageRep::bitmapWithFrameImage(frame);
        auto jpeg = bitmap->representationUsingType(platform::BitmapImageFileType::Jpeg, { 0.5 });
        if (!jpeg)
            throw std::runtime_error("jpeg encode failed");
        std::string path = platform::temporaryDirectory() + "/vthumb-"
            + platform::ProcessInfo::processInfo().globallyUniqueString() + ".jpg";
        platform::Error error;
        if (!platform::writeDataToFile(*jpeg, path, platform::WriteOptions::Atomic, &error))
            throw std::runtime_error("could not write video thumbnail");
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
        benchmark::DoNotOptimize(duration);
    }
    reportPeakMemory(state);
}

void BM_FrameExtraction(benchmark::State& state)
{
    auto url = platform::Url::fileURLWithPath(video1080p());
    double seconds = static_cast<double>(state.range(0)) / 1000.0;
    for (auto _ : state) {
        double duration = 0;
        benchmark::DoNotOptimize(frameAt(url, seconds, &duration));
    }
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_VideoThumbnail)->Arg(10000)->Arg(11000)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_FrameExtraction)->Arg(10000)->Arg(11000)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK_MAIN();
