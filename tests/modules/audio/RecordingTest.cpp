/*
 * Drives the module's recording calls end to end and checks both the promise results and the files
 * left behind, using probeRecording to read each file's codec, sample rate, channel count and
 * duration. The fixture installs a tone recorder factory for every test, so recordings run without
 * a real microphone. Single tests swap in other services for one scope with ScopedService: a
 * refusing or held capture device, a failing recorder factory, or a caches folder that cannot be
 * used. Module state is read through state() after each step to see which recorder and path it
 * still holds.
 */
#include "AudioModuleFixture.h"

#include "platform/Services.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/FailingRecorder.h"
#include "platform/testing/HeldCaptureDevice.h"
#include "platform/testing/RefusingCaptureDevice.h"
#include "platform/testing/ToneCaptureSource.h"

#include "platform/audio/RecordingProbe.h"
#include "support/FilePermissions.h"
#include "support/TemporaryFolder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

using namespace audio_testing;
using platform::Dictionary;
using platform::Value;
using platform::services::ScopedService;
using platform::testing::FailingRecorderFactory;
using platform::testing::runMainUntil;
using velmarin::testing::probeRecording;

namespace {

// Adds recording helpers on top of AudioModuleTest's call and settle, which run a module method
// and collect its promise.
class AudioModuleRecording : public AudioModuleTest {
protected:
    // Waits for the promise to settle on the main queue. A timeout is only recorded as a failure,
    // and the promise is returned either way, so callers can still check how it ended.
    host::testing::RecordingPromise start(Dictionary options = {})
    {
        auto promise = call([options](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startRecording(options, r, j); });
        EXPECT_TRUE(promise.waitOnMain());
        return promise;
    }
    // On a rejection this records the rejection code as a failure and returns an empty string, so
    // callers test the result with ASSERT_FALSE(path.empty()) or pass it on to checks that then
    // fail.
    std::string startedPath(Dictionary options = {})
    {
        auto promise = start(std::move(options));
        if (!promise.value()) {
            ADD_FAILURE() << "start rejected: " << (promise.rejection() ? promise.rejection()->code : "");
            return {};
        }
        return promise.value()->asDictionary().find("path")->asString();
    }
    // Waits on the recorder's own clock, not wall time. For example, if currentTime is 0.5 when
    // called, recordFor(0.5) returns once it reaches 1.0, however long the main queue takes. The
    // recorder pointer is copied first, so the wait keeps watching it even if the module replaces
    // it.
    bool recordFor(double seconds)
    {
        auto recorder = state().recorder;
        double from = recorder->currentTime();
        return runMainUntil([&] { return recorder->currentTime() >= from + seconds; });
    }

    // Built before each test body runs, so every start records from a tone source unless a test
    // installs another factory in an inner scope.
    ScopedService<platform::AudioRecorderFactory> tone { std::make_shared<platform::testing::ToneRecorderFactory>() };
};

std::string cachesPath()
{
    // Takes the first caches URL and dereferences its path without a check; the test expects the
    // platform to give at least one.
    return *platform::FileManager::defaultManager().urlsForDirectory(platform::SearchPathDirectory::Caches).front().path();
}

} // namespace

TEST_F(AudioModuleRecording, StartPauseResumeStopMakeOneFileOfTheTimeRecorded)
{
    using Clock = std::chrono::steady_clock;
    // Taken before the start call, so the wall-clock spans below can only overstate the time
    // recorded.
    auto began = Clock::now();
    // The sampleRate of 8000 does not reach the file: the probe below still expects 44100, and
    // "quality" is given a value the module is expected to ignore.
    std::string path = startedPath(Dictionary { { "quality", "ignored" }, { "sampleRate", 8000 } });
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(cachesPath()));
    EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(), std::regex("voice-.+\\.m4a")));

    ASSERT_TRUE(recordFor(0.5));
    settle(&RNMacAudio::pauseRecording);
    auto paused = Clock::now();
    // Keeps the main queue running during the pause, so a recorder that went on capturing would
    // add about 0.4 s to the file.
    platform::testing::runMainFor(std::chrono::milliseconds(400));
    settle(&RNMacAudio::resumeRecording);
    auto resumed = Clock::now();
    ASSERT_TRUE(recordFor(0.5));
    auto stop = settle(&RNMacAudio::stopRecording);
    auto stopped = Clock::now();
    EXPECT_EQ(stop.value(), Value(Dictionary { { "filePath", path } }));
    // Once the first stop has cleared the recorder, a repeated stop still resolves, but with an
    // empty dictionary.
    EXPECT_EQ(settle(&RNMacAudio::stopRecording).value(), Value(Dictionary {})) << "the second stop has no path";

    auto probe = probeRecording(path);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 44100);
    EXPECT_EQ(probe->channels, 1);
    // Each span runs from before one call to after the next, so it holds the recorded time plus
    // the calls' own latency. With 0.6 s before the pause, 0.55 s after the resume and a 0.4 s
    // pause, recorded is 1.15 s.
    double recorded = std::chrono::duration<double>((paused - began) + (stopped - resumed)).count();
    double pauseLength = std::chrono::duration<double>(resumed - paused).count();
    // The recorded time is bounded by the calls on either side of each step.
    EXPECT_LE(probe->duration, recorded + 0.1);
    // Allows the pause and resume to take effect up to half the pause late, plus 0.25 s of slack.
    // With the numbers above the floor is 1.15 − 0.2 − 0.25 = 0.7 s.
    EXPECT_GE(probe->duration, recorded - pauseLength * 0.5 - 0.25);
    // A file that had kept the pause would run about 1.15 + 0.4 = 1.55 s, above this bound of 1.35
    // s.
    EXPECT_LT(probe->duration, recorded + pauseLength - 0.2) << "the paused time is not in the file";
}

TEST_F(AudioModuleRecording, ControlsWithoutARecorderResolveAndChangeNothing)
{
    // With no recorder, stop resolves an empty dictionary, and pause and resume resolve true.
    EXPECT_EQ(settle(&RNMacAudio::stopRecording).value(), Value(Dictionary {}));
    EXPECT_EQ(settle(&RNMacAudio::pauseRecording).value(), Value(true));
    EXPECT_EQ(settle(&RNMacAudio::resumeRecording).value(), Value(true));
    EXPECT_FALSE(state().recorder);
    EXPECT_FALSE(state().recordingPath);
}

TEST_F(AudioModuleRecording, ASecondStartTakesOverAndTheFirstFileIsComplete)
{
    // The first recording is never stopped by the test. The second start has to end it.
    std::string first = startedPath();
    ASSERT_TRUE(recordFor(0.4));
    std::string second = startedPath();
    EXPECT_NE(first, second);
    ASSERT_TRUE(recordFor(0.2));
    // The stop reaches only the second recorder and reports only its path.
    EXPECT_EQ(settle(&RNMacAudio::stopRecording).value(), Value(Dictionary { { "filePath", second } }));

    auto probe = probeRecording(first);
    ASSERT_TRUE(probe) << "the replaced recorder finished its file";
    EXPECT_EQ(probe->codec, "aac");
    // Recording ran for 0.4 s on the recorder clock before the takeover, so a complete first file
    // lasts over 0.3 s.
    EXPECT_GT(probe->duration, 0.3);
}

TEST_F(AudioModuleRecording, RefusedAccessRejectsOnTheAnswersThreadAndLeavesTheRecordingRunning)
{
    std::string path = startedPath();
    auto recorder = state().recorder;
    // Installed after the first recording is running, so only the second start meets the refusal.
    auto refusing = std::make_shared<platform::testing::RefusingCaptureDevice>();
    ScopedService<platform::CaptureDevice> device(refusing);

    auto refused = start();
    ASSERT_TRUE(refused.rejection());
    EXPECT_EQ(refused.rejection()->code, "NO_MIC_PERMISSION");
    EXPECT_EQ(refused.rejection()->message, "Microphone permission denied");
    EXPECT_FALSE(refused.rejection()->error);
    // The rejection comes on the thread where the device answered, not the test's thread. The
    // module does not move it back to the main queue.
    EXPECT_EQ(refused.thread(), refusing->answeredOn());
    EXPECT_NE(refused.thread(), std::this_thread::get_id());

    // The refused start leaves the running recorder, its path and its recording untouched.
    EXPECT_EQ(state().recorder, recorder);
    EXPECT_EQ(state().recordingPath, path);
    EXPECT_TRUE(recorder->isRecording());
}

TEST_F(AudioModuleRecording, FailedStartsRejectAndKeepThePathOfTheRecordingBefore)
{
    using Failure = FailingRecorderFactory::Failure;
    // Has a description, which becomes the rejection message.
    const platform::Error denied { platform::PosixErrorDomain, EACCES, "Permission denied" };
    // Has no description, so the message falls back to "recorder init failed" while the error is
    // still passed along.
    const platform::Error undescribed { platform::OSStatusErrorDomain, -50, std::nullopt };
    struct Case {
        const char* what;
        Failure failure;
        std::optional<platform::Error> error;
        std::optional<std::string> reason;
        const char* code;
        std::optional<std::string> message;
        std::optional<platform::Error> passed;
        // Tells whether the failed recorder from the factory stays in state().recorder after the
        // rejection.
        bool keepsNewRecorder;
    };
    const Case cases[] = {
        { "error", Failure::ReportsError, denied, {}, "RECORDER_INIT_FAILED", "Permission denied", denied, false },
        { "nothing made", Failure::GivesNothing, {}, {}, "RECORDER_INIT_FAILED", "recorder init failed", {}, false },
        { "error beside a recorder", Failure::ErrorWithRecorder, undescribed, {}, "RECORDER_INIT_FAILED",
            "recorder init failed", undescribed, true },
        { "record refuses", Failure::RecorderRefuses, {}, {}, "RECORD_FAILED", "could not start recording", {}, true },
        { "exception", Failure::Raises, {}, "device vanished", "RECORD_EXCEPTION", "device vanished", {}, false },
        { "exception without reason", Failure::Raises, {}, std::nullopt, "RECORD_EXCEPTION", std::nullopt, {}, false },
    };
    // Each case first makes a good recording with the tone factory. It then tries one start with
    // the failing factory, which is removed again at the end of the inner scope.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = startedPath();
        auto factory = std::make_shared<FailingRecorderFactory>(c.failure, c.error, c.reason);
        {
            ScopedService<platform::AudioRecorderFactory> failing(factory);
            auto failed = start();
            ASSERT_TRUE(failed.rejection());
            EXPECT_EQ(failed.rejection()->code, c.code);
            EXPECT_EQ(failed.rejection()->message, c.message);
            EXPECT_EQ(failed.rejection()->error, c.passed);
            // Unlike a permission refusal, these failures settle on the test's own thread.
            EXPECT_EQ(failed.thread(), std::this_thread::get_id()) << "settled on the main queue";
        }
        if (c.keepsNewRecorder) {
            EXPECT_EQ(state().recorder, factory->lastRecorder);
        } else if (c.failure != Failure::Raises) {
            EXPECT_FALSE(state().recorder) << "the recorder held before is let go";
        }
        // In every case the stop reports the earlier recording's path, even when a failed recorder
        // has taken the recorder slot. The stop also clears the state before the next case.
        EXPECT_EQ(settle(&RNMacAudio::stopRecording).value(), Value(Dictionary { { "filePath", before } }));
        if (factory->lastRecorder && c.keepsNewRecorder) {
            // The stop goes to the kept failed recorder, exactly once.
            EXPECT_EQ(factory->lastRecorder->stopCalls, 1);
        }
        EXPECT_TRUE(probeRecording(before)) << "the earlier file is complete however the start failed";
    }
}

TEST_F(AudioModuleRecording, ACachesFolderThatCannotHoldFilesGivesThePlatformsError)
{
    velmarin::testing::TemporaryFolder folder;
    std::string blocker = folder.write("not-a-folder", "x");
    const char* saved = std::getenv("XDG_CACHE_HOME");
    std::string previous = saved ? saved : "";
    // The caches folder is read from XDG_CACHE_HOME. Pointing it at a plain file makes the folder
    // path one that cannot be a directory.
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
    auto failed = start();
    // Restored before any assertion can return early from the test.
    setenv("XDG_CACHE_HOME", previous.c_str(), 1);

    ASSERT_TRUE(failed.rejection());
    EXPECT_EQ(failed.rejection()->code, "RECORDER_INIT_FAILED");
    ASSERT_TRUE(failed.rejection()->error);
    EXPECT_EQ(failed.rejection()->error->domain, platform::PosixErrorDomain);
    EXPECT_EQ(failed.rejection()->message, failed.rejection()->error->localizedDescription);
    // The text is the platform's own error description, so the test only looks for the errno
    // phrase.
    EXPECT_NE(failed.rejection()->message->find("Not a directory"), std::string::npos) << *failed.rejection()->message;
}

// A caches folder that cannot be made (its parent may not be written) fails the start
// with that cause, not with the missing folder it leads to.
TEST_F(AudioModuleRecording, ACachesFolderThatCannotBeMadeGivesTheCause)
{
    velmarin::testing::TemporaryFolder folder;
    std::string locked = folder.file("locked");
    // Mode 0500 lets the folder be read and entered but not written, so nothing can be made inside
    // it.
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    const char* saved = std::getenv("XDG_CACHE_HOME");
    std::string previous = saved ? saved : "";
    setenv("XDG_CACHE_HOME", locked.c_str(), 1);
    std::optional<host::testing::RecordingPromise> failed;
    {
        velmarin::testing::ScopedFilePermissions permissions;
        // When held() is false the start is never called, and the test is skipped below.
        if (permissions.held())
            failed = start();
    }
    setenv("XDG_CACHE_HOME", previous.c_str(), 1);
    if (!failed)
        GTEST_SKIP() << "root's permission override could not be dropped";

    ASSERT_TRUE(failed->rejection());
    EXPECT_EQ(failed->rejection()->code, "RECORDER_INIT_FAILED");
    ASSERT_TRUE(failed->rejection()->error);
    EXPECT_EQ(failed->rejection()->error->domain, platform::PosixErrorDomain);
    // The cause is the refused write (EACCES), not a missing-folder error from a later step.
    EXPECT_EQ(failed->rejection()->error->code, EACCES);
    EXPECT_EQ(failed->rejection()->message, failed->rejection()->error->localizedDescription);
    EXPECT_NE(failed->rejection()->message->find("Permission denied"), std::string::npos) << *failed->rejection()->message;
}

TEST_F(AudioModuleRecording, PlaybackLeavesTheRecordingAlone)
{
    std::string path = startedPath();
    auto recorder = state().recorder;
    // These playback controls run with no player loaded, and none of them may touch the recorder.
    settle(&RNMacAudio::resumePlayback);
    settleSeek(2);
    settle(&RNMacAudio::pausePlayback);
    settle(&RNMacAudio::stopPlayback);
    EXPECT_EQ(state().recorder, recorder);
    EXPECT_EQ(state().recordingPath, path);
    EXPECT_TRUE(recorder->isRecording());
}

TEST_F(AudioModuleRecording, AStopMadeWhileTheStartAwaitsPermissionEndsThatRecordingAtOnce)
{
    // Holds each permission request until answerAll is called, so the test can act while a start
    // is still waiting.
    auto device = std::make_shared<platform::testing::HeldCaptureDevice>();
    ScopedService<platform::CaptureDevice> held(device);
    auto pending = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startRecording({}, r, j); });
    // No recorder exists yet, so the stop resolves an empty dictionary. The module still has to
    // remember it.
    EXPECT_EQ(settle(&RNMacAudio::stopRecording).value(), Value(Dictionary {}));
    ASSERT_EQ(device->waiting(), 1u);
    // Granting access finishes the start. The remembered stop then ends the new recording at once,
    // so state is cleared even though the promise resolves with a path.
    device->answerAll(true);
    ASSERT_TRUE(pending.waitOnMain());
    ASSERT_TRUE(pending.value()) << "the start still succeeds";
    std::string path = pending.value()->asDictionary().find("path")->asString();
    EXPECT_FALSE(state().recorder) << "nothing is left recording";
    EXPECT_FALSE(state().recordingPath);
    auto probe = probeRecording(path);
    ASSERT_TRUE(probe) << "its file is finished";
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 44100);
    EXPECT_EQ(probe->channels, 1);
    platform::Error error;
    // Opening the file with the real player shows that it was finished properly, not only that it
    // exists.
    EXPECT_TRUE(platform::AudioPlayer::withContentsOfURL(platform::Url::fileURLWithPath(path), &error))
        << "its file plays: " << error.localizedDescription.value_or("");

    // A start made after the stop records as usual.
    auto later = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startRecording({}, r, j); });
    // The device still holds requests, so this start needs its own answer. The earlier stop does
    // not carry over to it.
    device->answerAll(true);
    ASSERT_TRUE(later.waitOnMain());
    ASSERT_TRUE(later.value());
    EXPECT_TRUE(state().recorder && state().recorder->isRecording());
    EXPECT_EQ(state().recordingPath, later.value()->asDictionary().find("path")->asString());
}
