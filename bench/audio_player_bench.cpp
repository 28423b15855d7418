// The player's two costs, on a three-minute AAC file made with the ffmpeg command:
// - `createAndPlayToAudibleStart`: from creation to the first sound heard (the position
//   heard leaving zero), on the default output: the sound server's sink where one answers
//   (its latency included), the null output otherwise. The label says which.
// - `decodeCpuPerAudioSecond`: the whole file through the real decoder and resampler into
//   a null output on a clock this benchmark runs ahead, so it goes as fast as it can.
//   "cpu_per_audio_second" is CPU time over audio time: 0.01 is 1% of one core.
// - `realTimePlaybackCpu`: the process's CPU while a few seconds play in real time on the
//   default output, per second of audio.
#include "platform/audio/AudioOutput.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/Services.h"
#include "platform/testing/AudioPlayerTesting.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <glib.h>
#include <glib/gstdio.h>
#include <string>
#include <thread>

namespace {

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Made once, removed when the program ends.
struct BenchFile {
    BenchFile()
    {
        folder = std::string(g_get_tmp_dir()) + "/velmarin-player-bench-XXXXXX";
        if (!g_mkdtemp(folder.data())) {
            folder.clear();
            return;
        }
        std::string file = folder + "/three-minutes.m4a";
        std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=180 "
                              "-ac 2 -c:a aac -b:a 128k '"
            + file + "'";
        if (std::system(command.c_str()) == 0)
            path = file;
    }
    ~BenchFile()
    {
        if (!path.empty())
            g_remove(path.c_str());
        if (!folder.empty())
            g_rmdir(folder.c_str());
    }
    std::string folder;
    std::string path;
};

const std::string& threeMinuteAac()
{
    static BenchFile file;
    return file.path;
}

const char* defaultOutputKind()
{
    return platform::makePulseAudioOutput(platform::AudioFormat {}, nullptr) ? "pulse" : "null";
}

struct EndSignal final : platform::AudioPlayerDelegate {
    void audioPlayerDidFinishPlaying(platform::AudioPlayer&, bool) override { ended = true; }
    std::atomic<bool> ended { false };
};

void createAndPlayToAudibleStart(benchmark::State& state)
{
    const auto& file = threeMinuteAac();
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    auto url = platform::Url::fileURLWithPath(file);
    double creation = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        platform::Error error;
        auto player = platform::AudioPlayer::withContentsOfURL(url, &error);
        if (!player) {
            state.SkipWithError(error.localizedDescription.value_or("no player").c_str());
            break;
        }
        auto created = std::chrono::steady_clock::now();
        player->prepareToPlay();
        player->play();
        while (player->currentTime() <= 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto heard = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(heard - start).count());
        creation += std::chrono::duration<double>(created - start).count();
        player->stop();
    }
    state.SetLabel(defaultOutputKind());
    if (state.iterations() > 0)
        state.counters["creation_ms"] = creation * 1000 / double(state.iterations());
}

void decodeCpuPerAudioSecond(benchmark::State& state)
{
    const auto& file = threeMinuteAac();
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    auto clock = std::make_shared<platform::testing::ManualPlaybackClock>();
    platform::services::ScopedService<platform::AudioOutputFactory> outputs(
        std::make_shared<platform::testing::ClockedNullOutputFactory>(clock));
    double cpu = 0, audio = 0;
    for (auto _ : state) {
        double before = processCpuSeconds();
        platform::Error error;
        auto player = platform::AudioPlayer::withContentsOfURL(platform::Url::fileURLWithPath(file), &error);
        if (!player) {
            state.SkipWithError(error.localizedDescription.value_or("no player").c_str());
            break;
        }
        auto end = std::make_shared<EndSignal>();
        player->setDelegate(end);
        player->play();
        // Whenever the output is full, let a minute pass at once.
        while (!end->ended) {
            if (clock->waitForWaiting(1, std::chrono::milliseconds(1)))
                clock->advance(60);
        }
        cpu += processCpuSeconds() - before;
        audio += player->duration();
    }
    state.counters["cpu_per_audio_second"] = audio > 0 ? cpu / audio : 0;
    state.counters["audio_seconds_per_second"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

void realTimePlaybackCpu(benchmark::State& state)
{
    const auto& file = threeMinuteAac();
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    const double seconds = double(state.range(0));
    double cpu = 0, audio = 0;
    for (auto _ : state) {
        platform::Error error;
        auto player = platform::AudioPlayer::withContentsOfURL(platform::Url::fileURLWithPath(file), &error);
        if (!player) {
            state.SkipWithError(error.localizedDescription.value_or("no player").c_str());
            break;
        }
        player->play();
        while (player->currentTime() <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        double before = processCpuSeconds();
        double from = player->currentTime();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu += processCpuSeconds() - before;
        audio += player->currentTime() - from;
        player->stop();
    }
    state.SetLabel(defaultOutputKind());
    state.counters["cpu_per_audio_second"] = audio > 0 ? cpu / audio : 0;
}

} // namespace

BENCHMARK(createAndPlayToAudibleStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(decodeCpuPerAudioSecond)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(realTimePlaybackCpu)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
