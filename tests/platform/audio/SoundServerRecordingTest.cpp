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

#include <chrono>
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
