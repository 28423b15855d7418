// The recorder's CPU cost per second of audio: the real recorder (capture thread, AAC
// encoder, fragmented M4A writer) fed by the unpaced tone source, so it runs as fast as it
// can. "cpu_per_audio_second" is CPU time over audio time: 0.01 is 1% of one core.
#include "platform/audio/AudioRecorder.h"
#include "platform/testing/ToneCaptureSource.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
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
    const platform::Dictionary settings {
        { platform::AVFormatIDKey, static_cast<unsigned>(platform::AudioFormatMPEG4AAC) },
        { platform::AVSampleRateKey, 44100.0 },
        { platform::AVNumberOfChannelsKey, 1 },
        { platform::AVEncoderAudioQualityKey, static_cast<long long>(platform::AudioQualityMedium) },
    };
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

} // namespace

BENCHMARK(recordFromTone)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
