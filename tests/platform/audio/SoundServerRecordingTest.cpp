// The real recorder on real sound-server sources that deliver as microphones and other
// servers do: in small blocks, in large blocks, and not at all.
#include "platform/audio/AudioRecorder.h"

#include "platform/audio/AudioPlayer.h"
#include "platform/audio/CaptureSource.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/testing/VoiceSettings.h"

#include "platform/audio/RecordingProbe.h"
#include "platform/audio/SoundServerSources.h"
#include "support/TemporaryFolder.h"

#include "platform/foundation/Data.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;
using platform::testing::runMainUntil;
using velmarin::testing::LoadedSoundSource;
using velmarin::testing::probeRecording;
using velmarin::testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;

namespace {

const Dictionary voiceSettings = platform::testing::voiceSettings();

std::shared_ptr<AudioRecorder> recorderOn(const LoadedSoundSource& source, const std::string& path)
{
    Error error;
    auto recorder = AudioRecorder::makeWithSource(Url::fileURLWithPath(path), voiceSettings,
        [&](int rate, int channels, Error* e) { return openSoundServerCaptureSource(rate, channels, source.name(), e); },
        &error);
    EXPECT_TRUE(recorder) << error.localizedDescription.value_or("");
    return recorder;
}

// Lets `seconds` of wall time pass with the main loop running; returns the time it took.
double keepRecordingFor(double seconds)
{
    auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    EXPECT_TRUE(runMainUntil([&] { return elapsed() >= seconds; }, std::chrono::seconds(30)));
    return elapsed();
}

double secondsToStop(AudioRecorder& recorder)
{
    auto start = Clock::now();
    recorder.stop();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void expectVoiceFile(const std::string& path)
{
    auto probe = probeRecording(path);
    ASSERT_TRUE(probe) << path << " does not probe";
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 44100);
    EXPECT_EQ(probe->channels, 1);
    Error error;
    EXPECT_TRUE(AudioPlayer::withContentsOfURL(Url::fileURLWithPath(path), &error))
        << "the file plays: " << error.localizedDescription.value_or("");
}

} // namespace

TEST(AudioRecorderOnSoundServer, TheFileLastsAsLongAsTheRecordingRanWithoutThePause)
{
    TemporaryFolder folder;
    auto microphone = LoadedSoundSource::smallBlocks(folder.path());
    ASSERT_TRUE(microphone->loaded()) << microphone->error();
    struct Case {
        const char* what;
        double before, paused, after;
    };
    const Case cases[] = {
        { "no pause", 3.0, 0, 0 },
        { "paused for a second", 1.5, 1.0, 1.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder.file(std::string(c.what) + ".m4a");
        auto recorder = recorderOn(*microphone, path);
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder->record());
        double recorded = keepRecordingFor(c.before);
        if (c.paused > 0) {
            recorder->pause();
            keepRecordingFor(c.paused);
            ASSERT_TRUE(recorder->record());
            recorded += keepRecordingFor(c.after);
        }
        recorder->stop();
        expectVoiceFile(path);
        auto probe = probeRecording(path);
        ASSERT_TRUE(probe);
        EXPECT_NEAR(probe->duration, recorded, 0.1);
    }
}

// A generous bound, so that a loaded machine does not fail it; the benchmark holds the aim.
constexpr double PromptStopSeconds = 0.4;

TEST(AudioRecorderOnSoundServer, StopIsPromptOnASourceThatDeliversLargeBlocks)
{
    TemporaryFolder folder;
    auto large = LoadedSoundSource::largeBlocks(folder.path());
    ASSERT_TRUE(large->loaded()) << large->error();
    std::string path = folder.file("large.m4a");
    auto recorder = recorderOn(*large, path);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->record());
    double recorded = keepRecordingFor(2.0);
    EXPECT_LT(secondsToStop(*recorder), PromptStopSeconds);
    expectVoiceFile(path);
    auto probe = probeRecording(path);
    ASSERT_TRUE(probe);
    // What the source had delivered by the stop, never audio from after it.
    EXPECT_LE(probe->duration, recorded + 0.1);
    EXPECT_GT(probe->duration, 0.0);
}

TEST(AudioRecorderOnSoundServer, StopIsPromptOnASilentSourceAndLeavesAnEmptyPlayableFile)
{
    TemporaryFolder folder;
    auto silent = LoadedSoundSource::silent(folder.path());
    ASSERT_TRUE(silent->loaded()) << silent->error();
    std::string path = folder.file("silent.m4a");
    auto recorder = recorderOn(*silent, path);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->record());
    keepRecordingFor(0.5);
    EXPECT_LT(secondsToStop(*recorder), PromptStopSeconds);
    expectVoiceFile(path);
    auto probe = probeRecording(path);
    ASSERT_TRUE(probe);
    EXPECT_LT(probe->duration, 0.05);
}

TEST(AudioRecorderOnSoundServer, ARecorderThatNeverRecordedLeavesNoFile)
{
    TemporaryFolder folder;
    auto microphone = LoadedSoundSource::smallBlocks(folder.path());
    ASSERT_TRUE(microphone->loaded()) << microphone->error();
    std::string path = folder.file("never.m4a");
    {
        auto recorder = recorderOn(*microphone, path);
        ASSERT_TRUE(recorder);
        recorder->prepareToRecord();
    }
    struct stat info {};
    EXPECT_NE(stat(path.c_str(), &info), 0);
}

namespace {

// Seconds of the recording, in 10 ms pieces, that are a tone (or, with `tone` false,
// silence).
double secondsThatAre(bool tone, const std::string& path)
{
    std::string raw = path + ".f32";
    if (velmarin::testing::runCommand("ffmpeg -nostdin -v error -y -i '" + path + "' -f f32le -ac 1 -ar 44100 '" + raw + "'") != 0)
        return -1;
    auto bytes = dataWithContentsOfFile(raw).value_or(Data {});
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    const size_t count = bytes.size() / sizeof(float), piece = 441;
    double seconds = 0;
    for (size_t at = 0; at + piece <= count; at += piece) {
        double energy = 0;
        for (size_t i = at; i < at + piece; ++i)
            energy += double(samples[i]) * samples[i];
        bool loud = std::sqrt(energy / piece) > 0.05;
        if (loud == tone)
            seconds += 0.01;
    }
    return seconds;
}

} // namespace

TEST(AudioRecorderOnSoundServer, APauseHoldsByWhenTheSoundWasCapturedNotWhenItArrived)
{
    TemporaryFolder folder;
    // Moments on the steady clock, in seconds since its epoch; the pause is not yet known.
    std::atomic<double> pausedFrom { 1e300 }, pausedUntil { 1e300 };
    auto secondsOf = [](Clock::time_point at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); };
    auto now = [&] { return secondsOf(Clock::now()); };
    struct Case {
        const char* what;
        bool toneWhilePaused; // else a tone while recording
    };
    for (const Case c : { Case { "a tone only while paused", true }, Case { "a tone only while recording", false } }) {
        SCOPED_TRACE(c.what);
        pausedFrom = 1e300;
        pausedUntil = 1e300;
        // A second's block at a time, each at the end of its second.
        auto late = LoadedSoundSource::lateBlocks(folder.path(), std::chrono::seconds(1), [&](Clock::time_point at) {
            double t = secondsOf(at);
            bool paused = t >= pausedFrom && t < pausedUntil;
            return paused == c.toneWhilePaused;
        });
        ASSERT_TRUE(late->loaded()) << late->error();
        std::string path = folder.file(std::string(c.what) + ".m4a");
        auto recorder = recorderOn(*late, path);
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder->record());
        keepRecordingFor(1.7);
        pausedFrom = now();
        recorder->pause();
        keepRecordingFor(2.0);
        pausedUntil = now();
        ASSERT_TRUE(recorder->record());
        keepRecordingFor(2.6);
        recorder->stop();
        expectVoiceFile(path);
        // Within 50 ms of each boundary.
        // What the file must not hold: the sound of the pause (the tone in the first case, the
        // silence in the second), beyond 50 ms at each of the pause's two edges.
        EXPECT_LE(secondsThatAre(c.toneWhilePaused, path), 0.1);
        EXPECT_GT(secondsThatAre(!c.toneWhilePaused, path), 2.0) << "what was recorded is there";
    }
}
