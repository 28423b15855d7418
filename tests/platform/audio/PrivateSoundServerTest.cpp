// The sound-server backends on a server of the test's own, which the tests suspend, kill
// and count the streams of: streams let go soon after they were made, a server that does
// not answer, and one that goes away while a player plays.
#include "platform/audio/AudioOutput.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/CaptureSource.h"
#include "platform/audio/SoundServer.h"
#include "platform/testing/RunLoopTesting.h"

#include "platform/audio/PrivateSoundServer.h"
#include "platform/audio/PlayerEnds.h"
#include "support/TemporaryFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

using namespace platform;
using platform::testing::runMainUntil;
using velmarin::testing::PrivateSoundServer;
using velmarin::testing::runCommand;
using velmarin::testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class OnAPrivateSoundServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.started()) << server.log(); }

    std::string tone(double seconds)
    {
        std::string path = folder.file("tone-" + std::to_string(seconds) + ".wav");
        EXPECT_EQ(runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds)
                      + " -ar 44100 -ac 2 '" + path + "'"),
            0);
        return path;
    }

    TemporaryFolder folder;
    PrivateSoundServer server;
};

} // namespace

TEST_F(OnAPrivateSoundServer, StreamsLetGoSoonAfterTheyWereMadeLeaveNothingOnTheServer)
{
    // Outputs whose stream the server has not answered yet: dropped, restarted (a seek)
    // and halted (a pause) at once, one at a time and in a burst.
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto output = makePulseAudioOutput(AudioFormat {}, nullptr);
        ASSERT_TRUE(output);
        output->restart();
        output->restart();
        output->halt();
        output->restart();
    }
    {
        std::vector<std::unique_ptr<AudioOutput>> burst;
        for (int i = 0; i < 300; ++i) {
            burst.push_back(makePulseAudioOutput(AudioFormat {}, nullptr));
            ASSERT_TRUE(burst.back());
            burst.back()->restart();
        }
    }
    // Real players started and stopped soon after.
    std::string path = tone(2);
    for (int cycle = 0; cycle < 20; ++cycle) {
        Error error;
        auto player = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(path), &error);
        ASSERT_TRUE(player) << error.localizedDescription.value_or("");
        player->play();
        if (cycle % 2)
            player->setCurrentTime(1.0);
        player->stop();
    }
    EXPECT_EQ(server.awaitCount("sink-inputs", 0), 0);
    // The connection still works: the server took no offence.
    Error error;
    EXPECT_TRUE(openDefaultCaptureSource(44100, 1, &error)) << error.localizedDescription.value_or("");
}

TEST_F(OnAPrivateSoundServer, ASuspendedServerIsGivenUpOnAtTheDeadline)
{
    // Not connected yet: the connection is given up on.
    server.suspend();
    auto start = Clock::now();
    Error error;
    EXPECT_EQ(SoundServer::shared(&error), nullptr);
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_NE(error.localizedDescription.value_or("").find("does not answer"), std::string::npos);
    server.resume();

    // Connected, then suspended: a capture stream is given up on, and goes from the server
    // once it answers again.
    ASSERT_TRUE(SoundServer::shared(&error)) << error.localizedDescription.value_or("");
    server.suspend();
    start = Clock::now();
    Error openError;
    EXPECT_EQ(openDefaultCaptureSource(44100, 1, &openError), nullptr);
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_NE(openError.localizedDescription.value_or("").find("Timeout"), std::string::npos)
        << openError.localizedDescription.value_or("");
    server.resume();
    EXPECT_EQ(server.awaitCount("source-outputs", 0), 0);
    EXPECT_TRUE(openDefaultCaptureSource(44100, 1, &openError)) << "and works again";
}

TEST_F(OnAPrivateSoundServer, ThePositionGoesOnFromWhatWasHeardWhenTheServerGoesAway)
{
    Error error;
    auto player = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(tone(3)), &error);
    ASSERT_TRUE(player) << error.localizedDescription.value_or("");
    auto delegate = std::make_shared<velmarin::testing::PlayerEnds>();
    player->setDelegate(delegate);
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return player->currentTime() > 1.0; }));
    double before = player->currentTime();
    server.kill();
    double lowest = before;
    double latest = before;
    EXPECT_TRUE(runMainUntil([&] {
        latest = player->currentTime();
        lowest = std::min(lowest, latest);
        return delegate->calls > 0 || latest > before + 0.5;
    }));
    // What the sink had not played yet may be heard again; no more than its buffer.
    EXPECT_GE(lowest, before - 0.15);
    EXPECT_TRUE(runMainUntil([&] { return delegate->calls == 1; }));
    EXPECT_TRUE(delegate->success);
}
