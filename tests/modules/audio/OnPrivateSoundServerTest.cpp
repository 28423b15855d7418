// The module on a sound server of the test's own: many quick starts and stops leave only
// what plays on the server, and a suspended server holds the main thread for a moment
// only.
#include "AudioModuleFixture.h"

#include "platform/foundation/Timer.h"

#include "platform/audio/PrivateSoundServer.h"
#include "support/TemporaryFolder.h"

#include <algorithm>
#include <chrono>

using namespace audio_testing;
using platform::Value;
using platform::testing::runMainUntil;
using velmarin::testing::PrivateSoundServer;
using velmarin::testing::runCommand;
using velmarin::testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;

namespace {

class AudioModuleOnAPrivateSoundServer : public AudioModuleTest {
protected:
    void SetUp() override
    {
        AudioModuleTest::SetUp();
        ASSERT_TRUE(server.started()) << server.log();
        tone = folder.file("tone.wav");
        ASSERT_EQ(runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=5 -ar 44100 -ac 2 '" + tone + "'"), 0);
    }
    void TearDown() override
    {
        server.resume();
        AudioModuleTest::TearDown();
    }
    host::testing::RecordingPromise start()
    {
        return call([path = tone](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startPlayback(path, r, j); });
    }

    TemporaryFolder folder;
    PrivateSoundServer server;
    std::string tone;
};

} // namespace

TEST_F(AudioModuleOnAPrivateSoundServer, OnlyWhatPlaysKeepsAStreamOnTheServer)
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        EXPECT_EQ(settleStart(tone).value(), Value(true));
        settle(&RNMacAudio::stopPlayback);
    }
    EXPECT_EQ(server.awaitCount("sink-inputs", 0), 0);

    // A burst of starts the script does not wait for: each overtakes the one before.
    std::vector<host::testing::RecordingPromise> starts;
    for (int i = 0; i < 300; ++i)
        starts.push_back(start());
    EXPECT_TRUE(runMainUntil(
        [&] { return std::all_of(starts.begin(), starts.end(), [](const auto& p) { return p.settled(); }); },
        std::chrono::seconds(60)));
    ASSERT_TRUE(state().player);
    EXPECT_EQ(server.awaitCount("sink-inputs", 1), 1);
    settle(&RNMacAudio::stopPlayback);
    EXPECT_EQ(server.awaitCount("sink-inputs", 0), 0);
}

TEST_F(AudioModuleOnAPrivateSoundServer, ARecordingStartOnASuspendedServerFailsAndTheMainQueueGoesOn)
{
    // Connected first, as when the server stops while the application runs.
    EXPECT_EQ(settleStart(tone).value(), Value(true));
    server.suspend();

    double longestStall = 0;
    auto lastTick = Clock::now();
    auto ticks = platform::Timer::scheduledTimer(0.02, true, [&](platform::Timer&) {
        auto now = Clock::now();
        longestStall = std::max(longestStall, std::chrono::duration<double>(now - lastTick).count());
        lastTick = now;
    });
    auto started = Clock::now();
    auto recording = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startRecording({}, r, j); });
    auto stop = call(&RNMacAudio::stopPlayback);
    EXPECT_TRUE(recording.waitOnMain(std::chrono::seconds(30)));
    double rejectedAfter = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_TRUE(stop.waitOnMain(std::chrono::seconds(30)));
    ticks->invalidate();

    ASSERT_TRUE(recording.rejection());
    EXPECT_EQ(recording.rejection()->code, "RECORDER_INIT_FAILED");
    EXPECT_LT(rejectedAfter, 5.0);
    EXPECT_EQ(stop.value(), Value(true));
    // The bound is a second; this only tells a bounded wait from the server's own 30 s.
    EXPECT_LT(longestStall, 5.0);
}
