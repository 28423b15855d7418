// The module where no sound server is reachable: playback plays on a null output at
// real-time pace ("playing", progress, "stopped"), and a recording start is refused.
#include "AudioModuleFixture.h"

#include "platform/audio/NoSoundServer.h"
#include "support/TemporaryFolder.h"

using namespace audio_testing;
using platform::Value;
using platform::testing::runMainUntil;
using velmarin::testing::runCommand;
using velmarin::testing::TemporaryFolder;

namespace {

// Registers the environment with gtest during static initialisation; the returned pointer is kept
// only so that the registration runs.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new velmarin::testing::NoSoundServerEnvironment);

using AudioModuleWithoutSoundServer = AudioModuleTest;

} // namespace

TEST_F(AudioModuleWithoutSoundServer, PlaybackGoesFromPlayingThroughProgressToStopped)
{
    TemporaryFolder folder;
    std::string tone = folder.file("tone.wav");
    // Makes a one-second 440 Hz mono tone at 44100 Hz; the 0.9 s and 500 ms checks below rest on
    // that one-second length, and the test stops here if ffmpeg is missing or fails.
    ASSERT_EQ(runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ar 44100 -ac 1 '" + tone + "'"), 0);
    listen();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(settleStart(tone).value(), Value(true));
    // The main loop runs until exactly two state events have arrived, so the checks below see a
    // finished sequence.
    ASSERT_TRUE(runMainUntil([&] { return states().size() == 2; }));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(states(), (std::vector<std::string> { "playing", "stopped" }));
    // A one-second tone played at real-time pace takes about a second; 0.9 leaves a tenth of
    // slack.
    EXPECT_GE(took, 0.9) << "real-time pace";
    auto ticks = progress();
    ASSERT_GE(ticks.size(), 3u);
    // Starting below zero lets a first tick at 0 ms pass the non-decreasing check.
    double last = -1;
    for (const auto& tick : ticks) {
        double at = tick.find("currentTimeMs")->asNumber();
        EXPECT_GE(at, last);
        last = at;
    }
    // The last tick must lie past the middle of the one-second tone.
    EXPECT_GT(last, 500);
    EXPECT_FALSE(state().player);
}

TEST_F(AudioModuleWithoutSoundServer, RecordingIsRefusedWithTheReason)
{
    auto started = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startRecording({}, r, j); });
    ASSERT_TRUE(started.waitOnMain());
    ASSERT_TRUE(started.rejection());
    EXPECT_EQ(started.rejection()->code, "RECORDER_INIT_FAILED");
    // An absent message becomes "", so the search fails the expectation instead of throwing.
    EXPECT_NE(started.rejection()->message.value_or("").find("sound server"), std::string::npos);
    EXPECT_FALSE(state().recorder);
}
