/*
 * Tests an audio recorder that writes AAC voice recordings into M4A files, mostly fed by a tone
 * capture source from the testing factory; one test uses a recorder from AudioRecorder::make and
 * the sound server. Helpers build a recorder from settings, run the main loop until the recorder's
 * clock reaches a mark, and check a finished file's codec, rate, channels, brand, duration and box
 * layout. The interruption pair reruns this same test binary as a child that kills itself
 * mid-recording, then checks that the file it left still decodes and stays fragmented.
 */
#include "platform/audio/AudioRecorder.h"

#include "platform/Services.h"
#include "platform/audio/AudioRecorderSettings.h"
#include "platform/audio/CaptureDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/testing/ToneCaptureSource.h"
#include "platform/testing/VoiceSettings.h"

#include "platform/audio/RecordingProbe.h"
#include "support/TemporaryFolder.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>

using namespace platform;
using platform::testing::runMainUntil;
using platform::testing::TonePace;
using velmarin::testing::probeRecording;
using velmarin::testing::TemporaryFolder;

namespace {

// Built once; it is the default settings for makeToneRecorder and the base that each failing
// creation case changes in one key.
const Dictionary voiceSettings = platform::testing::voiceSettings();

std::shared_ptr<AudioRecorder> makeToneRecorder(const std::string& path, Error* error,
    const Dictionary& settings = voiceSettings)
{
    platform::testing::ToneRecorderFactory factory(TonePace::RealTime);
    return factory.make(Url::fileURLWithPath(path), settings, error);
}

bool recordUntil(AudioRecorder& recorder, double seconds)
{
    // The result is false when the mark is not reached, and callers assert on it.
    return runMainUntil([&] { return recorder.currentTime() >= seconds; });
}

// The duration window is asymmetric: with expectedSeconds 1.0 and extraAllowed 0.4, any duration
// from 0.9 to 1.5 passes.
void expectVoiceFile(const std::string& path, double expectedSeconds, double extraAllowed = 0)
{
    auto probe = probeRecording(path);
    ASSERT_TRUE(probe) << path << " does not probe";
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 44100);
    EXPECT_EQ(probe->channels, 1);
    EXPECT_EQ(probe->brand, "M4A ");
    EXPECT_GE(probe->duration, expectedSeconds - 0.1);
    EXPECT_LE(probe->duration, expectedSeconds + 0.1 + extraAllowed);
    // Finished, the file has the plain layout: the index first, the length in its header.
    auto layout = velmarin::testing::mpeg4Layout(path);
    // std::find gives the first occurrence, so comparing two results compares the order in which
    // the boxes first appear; an absent box yields end(), which sorts after every present one.
    auto position = [&](const char* box) { return std::find(layout.boxes.begin(), layout.boxes.end(), box); };
    EXPECT_EQ(position("moof"), layout.boxes.end());
    EXPECT_LT(position("moov"), position("mdat"));
    EXPECT_NEAR(layout.headerDuration, probe->duration, 0.05);
}

} // namespace

TEST(AudioRecorder, PauseAndRecordContinueOneFileWithoutThePausedTime)
{
    TemporaryFolder folder;
    std::string path = folder.file("voice.m4a");
    Error error;
    auto recorder = makeToneRecorder(path, &error);
    ASSERT_TRUE(recorder) << error.localizedDescription.value_or("");
    struct stat info {};
    // The file is already on disk after creation, before prepareToRecord or record is called.
    EXPECT_EQ(stat(path.c_str(), &info), 0) << "the file exists from creation";

    EXPECT_TRUE(recorder->prepareToRecord());
    ASSERT_TRUE(recorder->record());
    EXPECT_TRUE(recorder->isRecording());
    ASSERT_TRUE(recordUntil(*recorder, 0.5));
    recorder->pause();
    EXPECT_FALSE(recorder->isRecording());
    double atPause = recorder->currentTime();
    // While paused nothing is taken, however long the pause lasts.
    platform::testing::runMainFor(std::chrono::milliseconds(300));
    // The 0.03 tolerance allows for the last buffer that was taken before pause.
    EXPECT_NEAR(recorder->currentTime(), atPause, 0.03);
    ASSERT_TRUE(recorder->record());
    // Waiting for atPause plus 0.5 makes about one second in all, spread across two recording
    // spans.
    ASSERT_TRUE(recordUntil(*recorder, atPause + 0.5));
    recorder->stop();
    // This is read after stop, so it is the length the finished file should have.
    double recorded = recorder->currentTime();
    EXPECT_FALSE(recorder->record()) << "a stopped recorder stays stopped";

    expectVoiceFile(path, recorded);
    auto probe = probeRecording(path);
    ASSERT_TRUE(probe);
    // Medium quality is 64 kbit/s for one channel.
    EXPECT_NEAR(double(probe->bitRate), 64000.0, 16000.0);
}

TEST(AudioRecorder, ReleasedWithoutStopStillLeavesAPlayableFile)
{
    TemporaryFolder folder;
    std::string recording = folder.file("recording.m4a"), paused = folder.file("paused.m4a");
    double recordedSeconds = 0, pausedSeconds = 0;
    {
        // Both recorders are destroyed at the closing brace without stop; a is still recording
        // then, while b is paused.
        Error error;
        auto a = makeToneRecorder(recording, &error);
        auto b = makeToneRecorder(paused, &error);
        ASSERT_TRUE(a && b);
        a->record();
        b->record();
        // The && short-circuits, so b is only awaited once a has reached 0.4; both have been
        // recording since the record calls above.
        ASSERT_TRUE(recordUntil(*a, 0.4) && recordUntil(*b, 0.4));
        b->pause();
        pausedSeconds = b->currentTime();
        recordedSeconds = a->currentTime();
    }
    // The recording one goes on until it is released; on a loaded machine that can take
    // a moment.
    expectVoiceFile(recording, recordedSeconds, 0.4);
    expectVoiceFile(paused, pausedSeconds);
}

TEST(AudioRecorder, CreationFailsWithAClearError)
{
    TemporaryFolder folder;
    struct Case {
        const char* what;
        std::string path;
        Dictionary settings;
        const char* domain;
    };
    // This returns a copy of the voice settings with one key replaced, so each case differs from a
    // valid set by just that key.
    auto with = [](const char* key, Value value) {
        Dictionary d = voiceSettings;
        d.set(key, std::move(value));
        return d;
    };
    std::string ok = folder.file("ok.m4a");
    const Case cases[] = {
        { "missing folder", folder.file("no/such/folder/v.m4a"), voiceSettings, PosixErrorDomain },
        { "linear PCM format", ok, with(AVFormatIDKey, 1819304813), OSStatusErrorDomain },
        { "odd sample rate", ok, with(AVSampleRateKey, 12345.0), OSStatusErrorDomain },
        { "fractional sample rate", ok, with(AVSampleRateKey, 44100.5), OSStatusErrorDomain },
        { "three channels", ok, with(AVNumberOfChannelsKey, 3), OSStatusErrorDomain },
        { "channels as text", ok, with(AVNumberOfChannelsKey, "1"), OSStatusErrorDomain },
        { "quality out of range", ok, with(AVEncoderAudioQualityKey, 200), OSStatusErrorDomain },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        EXPECT_FALSE(makeToneRecorder(c.path, &error, c.settings));
        EXPECT_EQ(error.domain, c.domain);
        ASSERT_TRUE(error.localizedDescription);
        EXPECT_FALSE(error.localizedDescription->empty());
    }
    struct stat info {};
    // The settings cases all use this path, so its absence shows that settings are rejected before
    // any file is created.
    EXPECT_NE(stat(ok.c_str(), &info), 0) << "settings that cannot be met leave no file";

    // An unwritable folder: the description carries the system's reason.
    if (geteuid() != 0) {
        std::string locked = folder.file("locked");
        // Mode 0500 gives the owner no write permission; root ignores that, which is why the block
        // is skipped for it.
        mkdir(locked.c_str(), 0500);
        Error error;
        EXPECT_FALSE(makeToneRecorder(locked + "/v.m4a", &error));
        EXPECT_EQ(error.code, EACCES);
        EXPECT_NE(error.localizedDescription->find("Permission denied"), std::string::npos);
    }
}

TEST(AudioRecorder, MissingSettingsTakeTheVoiceDefaults)
{
    Error error;
    // An empty dictionary takes every default: 44100 Hz, one channel and 64000 bit/s.
    auto format = audioRecorderFormatFromSettings(Dictionary {}, &error);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate, 44100);
    EXPECT_EQ(format->channels, 1);
    EXPECT_EQ(format->bitRate, 64000);
    auto stereo = audioRecorderFormatFromSettings(Dictionary { { AVNumberOfChannelsKey, 2 } }, &error);
    ASSERT_TRUE(stereo);
    // The default bit rate scales with channels: two times 64000 gives 128000.
    EXPECT_EQ(stereo->bitRate, 128000);
}

TEST(AudioRecorder, RecordsFromTheSoundServer)
{
    TemporaryFolder folder;
    std::string path = folder.file("live.m4a");
    Error error;
    auto recorder = AudioRecorder::make(Url::fileURLWithPath(path), voiceSettings, &error);
    // Fails with the reason when no sound server can be reached, rather than being skipped.
    ASSERT_TRUE(recorder) << "no sound server: " << error.localizedDescription.value_or("");
    ASSERT_TRUE(recorder->record());
    ASSERT_TRUE(recordUntil(*recorder, 1.0));
    recorder->stop();
    expectVoiceFile(path, recorder->currentTime());
}

TEST(CaptureDevice, GrantsOnAFrameworkThread)
{
    // The handler may run off the main thread, so the flags are atomics; answered is what the test
    // waits on.
    std::atomic<bool> answered { false }, granted { false }, onMain { true };
    CaptureDevice::shared().requestAccessForAudio([&](bool g) {
        granted = g;
        onMain = dispatch::isMainThread();
        answered = true;
    });
    ASSERT_TRUE(runMainUntil([&] { return answered.load(); }));
    EXPECT_TRUE(granted);
    EXPECT_FALSE(onMain);
}

// Run in a child process by the test below: records, then the process is killed once the
// recording holds the seconds it is told.
TEST(AudioRecorderInterruption, DISABLED_RecordThenGetKilled)
{
    // Both variables are set by the parent test below on the child's command line.
    const char* path = std::getenv("VELMARIN_INTERRUPTED_RECORDING");
    const char* seconds = std::getenv("VELMARIN_KILLED_AFTER");
    ASSERT_TRUE(path && seconds);
    Error error;
    auto recorder = makeToneRecorder(path, &error);
    ASSERT_TRUE(recorder);
    recorder->record();
    ASSERT_TRUE(recordUntil(*recorder, std::atof(seconds)));
    // SIGKILL cannot be caught, so the recorder gets no chance to finish the file; what is on disk
    // is what it had written by then.
    raise(SIGKILL);
}

TEST(AudioRecorderInterruption, AKilledRecordingLosesAtMostItsLastHalfSecond)
{
    TemporaryFolder folder;
    // This is the running binary's own path on Linux, so the child runs the same tests.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // The first second included.
    for (double killedAfter : { 0.6, 1.0, 2.5 }) {
        SCOPED_TRACE(killedAfter);
        std::string path = folder.file("killed-" + std::to_string(killedAfter) + ".m4a");
        // The child's exit status is not checked, since it always dies by signal;
        // --gtest_also_run_disabled_tests is needed for the DISABLED_ test to run.
        velmarin::testing::runCommand("VELMARIN_INTERRUPTED_RECORDING='" + path + "' VELMARIN_KILLED_AFTER="
            + std::to_string(killedAfter) + " '" + self
            + "' --gtest_also_run_disabled_tests --gtest_filter=AudioRecorderInterruption.DISABLED_RecordThenGetKilled"
              " >/dev/null 2>&1");
        auto probe = probeRecording(path);
        ASSERT_TRUE(probe) << "an interrupted recording opens";
        EXPECT_EQ(probe->codec, "aac");
        // At most the last half second may be lost: killed at 2.5, the duration must lie between
        // 2.0 and 2.6.
        EXPECT_GE(probe->duration, killedAfter - 0.5);
        EXPECT_LE(probe->duration, killedAfter + 0.1);
        std::string decoded;
        EXPECT_EQ(velmarin::testing::runCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &decoded), 0);
        EXPECT_EQ(decoded, "") << "it decodes without errors";
        auto boxes = velmarin::testing::mpeg4Layout(path).boxes;
        // A fragmented file has moof boxes, unlike the finished layout that expectVoiceFile
        // requires.
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << "cut short, it is still fragmented";
    }
}
