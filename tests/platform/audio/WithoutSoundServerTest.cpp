// Audio where no sound server is reachable: playback goes on a null output at real-time
// pace, and a recording cannot be made and says why.
#include "platform/audio/AudioOutput.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/CaptureSource.h"
#include "platform/audio/SoundServer.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/testing/VoiceSettings.h"

#include "platform/audio/NoSoundServer.h"
#include "platform/audio/PlayerEnds.h"
#include "support/TemporaryFolder.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;
using platform::testing::runMainUntil;
using velmarin::testing::runCommand;
using velmarin::testing::TemporaryFolder;

namespace {

// Every test in this binary runs inside this environment; the pointer is kept only so that the
// registration runs at static initialisation.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new velmarin::testing::NoSoundServerEnvironment);

} // namespace

TEST(AudioWithoutSoundServer, TheConnectionAndAnOutputFailWithAnError)
{
    // Twice: a failed connection leaves nothing half made behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Error error;
        // A null result must come with an error in the audio domain, on both attempts.
        EXPECT_EQ(SoundServer::shared(&error), nullptr);
        EXPECT_EQ(error.domain, AudioErrorDomain);
        Error outputError;
        EXPECT_EQ(makePulseAudioOutput(AudioFormat {}, &outputError), nullptr);
        EXPECT_TRUE(outputError.isSet());
        // The PulseAudio output fails with an error, while the general factory still returns an
        // output, one whose kind is "null".
        EXPECT_EQ(std::string(makeAudioOutput(AudioFormat {})->kind()), "null");
    }
}

TEST(AudioWithoutSoundServer, PlaybackKeepsRealTimePaceOnANullOutputToItsEnd)
{
    TemporaryFolder folder;
    std::string tone = folder.file("tone.wav");
    // A 1.5 s, 440 Hz mono WAV; a nonzero ffmpeg exit stops the test.
    ASSERT_EQ(runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=1.5 -ar 44100 -ac 1 '" + tone + "'"), 0);
    Error error;
    auto player = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(tone), &error);
    ASSERT_TRUE(player) << error.localizedDescription.value_or("");
    auto delegate = std::make_shared<velmarin::testing::PlayerEnds>();
    player->setDelegate(delegate);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(player->play());
    // The position must pass 0.5 s, showing that the null output consumes the sound rather than
    // only reporting an end.
    ASSERT_TRUE(runMainUntil([&] { return player->currentTime() > 0.5; }));
    // The delegate's end callback must come exactly once.
    EXPECT_TRUE(runMainUntil([&] { return delegate->calls == 1; }));
    // Timed from before play(), so a 1.5 s tone must take at least 1.4 s, leaving 0.1 s of slack.
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(delegate->success);
    // Real-time pace: the end comes no sooner than the sound lasts.
    EXPECT_GE(took, 1.4);
}

TEST(AudioWithoutSoundServer, ARecorderCannotBeMadeAndLeavesNoFile)
{
    TemporaryFolder folder;
    std::string path = folder.file("voice.m4a");
    Error error;
    // make() takes no source, so it must reach the sound server and fail.
    EXPECT_EQ(AudioRecorder::make(Url::fileURLWithPath(path), platform::testing::voiceSettings(), &error), nullptr);
    EXPECT_EQ(error.domain, AudioErrorDomain);
    ASSERT_TRUE(error.localizedDescription);
    // The message must name the sound server, so the user is told why.
    EXPECT_NE(error.localizedDescription->find("sound server"), std::string::npos) << *error.localizedDescription;
    struct stat info {};
    // stat failing shows that the failed recorder created no file.
    EXPECT_NE(stat(path.c_str(), &info), 0);
}
