// The recorder's CPU cost per second of audio: the real recorder (capture thread, AAC
// encoder, fragmented M4A writer) fed by the unpaced tone source, so it runs as fast as it
// can. "cpu_per_audio_second" is CPU time over audio time: 0.01 is 1% of one core.
//
// And the cost of the fragments that keep a killed recording playable: 30 s of tone
// encoded straight into a file (no capture thread), with fragments of a second beside the
// quarter seconds the recorder writes; "cpu_per_audio_second" as above.
//
// And how long `stop` takes, from the call to the finished file, after 3 s of recording
// from real sound-server sources loaded for the run: one that delivers in small blocks as
// a microphone does, one that delivers in large blocks, and one that delivers nothing. The
// iteration time is the stop alone (the aim is 100 ms or less).
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/AudioRecorderFile.h"
#include "platform/audio/AudioRecorderSettings.h"
#include "platform/audio/CaptureSource.h"
#include "platform/testing/ToneCaptureSource.h"
#include "platform/testing/VoiceSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void recordFromTone(benchmark::State& state)
{
    const double audioSeconds = double(state.range(0));
    const platform::Dictionary settings = platform::testing::voiceSettings();
    platform::testing::ToneRecorderFactory factory(platform::testing::TonePace::Unpaced);
    std::string path = "/tmp/velmarin-recorder-bench-" + std::to_string(getpid()) + ".m4a";
    double cpu = 0, audio = 0;
    for (auto _ : state) {
        platform::Error error;
        double before = processCpuSeconds();
        auto recorder = factory.make(platform::Url::fileURLWithPath(path), settings, &error);
        if (!recorder) {
            state.SkipWithError(error.localizedDescription.value_or("no recorder").c_str());
            break;
        }
        recorder->record();
        // The capture thread does the work; this thread only looks in now and then.
        while (recorder->currentTime() < audioSeconds)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        recorder->stop();
        cpu += processCpuSeconds() - before;
        audio += recorder->currentTime();
    }
    std::remove(path.c_str());
    state.counters["cpu_per_audio_second"] = audio > 0 ? cpu / audio : 0;
    state.counters["audio_seconds_per_second"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

void encodeWithFragments(benchmark::State& state)
{
    const double fragmentSeconds = double(state.range(0)) / 1000;
    constexpr double AudioSeconds = 30;
    state.SetLabel(fragmentSeconds == platform::AudioRecorderFile::DefaultFragmentSeconds ? "the recorder's fragments" : "peer: longer fragments");
    auto format = platform::audioRecorderFormatFromSettings(platform::testing::voiceSettings(), nullptr);
    std::string path = "/tmp/velmarin-recorder-bench-" + std::to_string(getpid()) + "-fragments.m4a";
    double cpu = 0, audio = 0;
    for (auto _ : state) {
        double before = processCpuSeconds();
        platform::Error error;
        auto file = platform::AudioRecorderFile::create(path, *format, &error, fragmentSeconds);
        if (!file) {
            state.SkipWithError(error.localizedDescription.value_or("no file").c_str());
            break;
        }
        const auto frames = static_cast<size_t>(file->frameSize());
        std::vector<float> block(frames * static_cast<size_t>(format->channels));
        long long written = 0;
        const auto total = static_cast<long long>(AudioSeconds * format->sampleRate);
        while (written < total) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * double(written + static_cast<long long>(i)) / format->sampleRate));
            if (!file->encode(block.data(), static_cast<int>(frames))) {
                state.SkipWithError("encode failed");
                break;
            }
            written += static_cast<long long>(frames);
        }
        file->finish();
        cpu += processCpuSeconds() - before;
        audio += double(written) / format->sampleRate;
    }
    std::remove(path.c_str());
    state.counters["cpu_per_audio_second"] = audio > 0 ? cpu / audio : 0;
}

const platform::Dictionary voiceSettings = platform::testing::voiceSettings();

// A source loaded into the sound server that answers, for the life of the object.
class LoadedSource {
public:
    LoadedSource(const std::string& module, const std::string& arguments)
    {
        name_ = "velmarin_bench_" + std::to_string(getpid()) + "_" + std::to_string(++made_);
        std::string command = "pactl load-module " + module + " source_name=" + name_ + " " + arguments + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[64] = {};
            if (fgets(line, sizeof line, pipe))
                module_ = std::to_string(std::atoi(line));
            if (pclose(pipe) != 0)
                module_.clear();
        }
    }
    ~LoadedSource()
    {
        if (!module_.empty())
            std::system(("pactl unload-module " + module_ + " >/dev/null 2>&1").c_str());
    }
    bool loaded() const { return !module_.empty(); }
    const std::string& name() const { return name_; }

private:
    static inline int made_ = 0;
    std::string name_;
    std::string module_;
};

enum class SourceKind { SmallBlocks, LargeBlocks, Silent };

void stopAfterThreeSeconds(benchmark::State& state)
{
    std::string fifo = "/tmp/velmarin-recorder-bench-" + std::to_string(getpid()) + ".fifo";
    std::unique_ptr<LoadedSource> source;
    switch (static_cast<SourceKind>(state.range(0))) {
    case SourceKind::SmallBlocks:
        state.SetLabel("small blocks (null source, 20 ms)");
        source = std::make_unique<LoadedSource>("module-null-source", "max_latency_msec=20");
        break;
    case SourceKind::LargeBlocks:
        state.SetLabel("large blocks (sine source)");
        source = std::make_unique<LoadedSource>("module-sine-source", "rate=44100 frequency=440");
        break;
    case SourceKind::Silent:
        state.SetLabel("silent (pipe nobody writes)");
        source = std::make_unique<LoadedSource>("module-pipe-source", "file=" + fifo + " rate=44100 channels=1 format=float32le");
        break;
    }
    if (!source->loaded()) {
        state.SkipWithError("no sound server to load a source into");
        return;
    }
    std::string path = "/tmp/velmarin-recorder-bench-" + std::to_string(getpid()) + "-stop.m4a";
    double worst = 0;
    for (auto _ : state) {
        platform::Error error;
        auto recorder = platform::AudioRecorder::makeWithSource(platform::Url::fileURLWithPath(path), voiceSettings,
            [&](int rate, int channels, platform::Error* e) {
                return platform::openSoundServerCaptureSource(rate, channels, source->name(), e);
            },
            &error);
        if (!recorder) {
            state.SkipWithError(error.localizedDescription.value_or("no recorder").c_str());
            break;
        }
        recorder->record();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        auto start = std::chrono::steady_clock::now();
        recorder->stop();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
    }
    std::remove(path.c_str());
    std::remove(fifo.c_str());
    state.counters["worst_stop_ms"] = worst * 1000;
}

} // namespace

BENCHMARK(recordFromTone)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encodeWithFragments)
    ->ArgName("fragment_ms")
    ->Arg(static_cast<int>(platform::AudioRecorderFile::DefaultFragmentSeconds * 1000))
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stopAfterThreeSeconds)
    ->ArgName("source")
    ->Arg(static_cast<int>(SourceKind::SmallBlocks))
    ->Arg(static_cast<int>(SourceKind::LargeBlocks))
    ->Arg(static_cast<int>(SourceKind::Silent))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
