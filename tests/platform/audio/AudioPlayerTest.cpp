/*
 * Tests AudioPlayer creation, position, seeking and end-of-playback reporting against media made
 * once per run by the ffmpeg command in a temporary folder. Most playback tests replace the output
 * factory with null outputs sharing a manual clock, so the position moves only when the test
 * advances that clock once the outputs are waiting on it. A recording delegate notes how often,
 * how successfully and on which thread playback ended. The remaining tests need a PulseAudio
 * server: playing through the default sink, opening many outputs and capture sources at once, and
 * rerunning the test binary in child processes that exit while threads connect.
 */
#include "platform/audio/AudioPlayer.h"

#include "platform/Services.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/CaptureSource.h"
#include "platform/foundation/Data.h"
#include "platform/testing/AudioPlayerTesting.h"
#include "platform/testing/RunLoopTesting.h"

#include "support/TemporaryFolder.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using platform::testing::ClockedNullOutputFactory;
using platform::testing::ManualPlaybackClock;
using platform::testing::runMainFor;
using platform::testing::runMainUntil;
using velmarin::testing::runCommand;
using velmarin::testing::TemporaryFolder;

namespace {

// Media made once per run with the ffmpeg command.
class Media {
public:
    // Built on first use and kept until exit, so the files are shared by every test; a failure to
    // make them is reported by whichever test first asks.
    static Media& shared()
    {
        static Media media;
        return media;
    }
    std::string wav; // 2.5 s, 44.1 kHz mono: an exact length
    std::string m4a; // 2.5 s AAC, stereo
    std::string corrupt; // an m4a whose later audio is random bytes
    std::string piped; // 2.5 s WebM written through a pipe: no length, no index
    // Plain text, for checks that non-audio input is refused.
    std::string text;

private:
    Media()
    {
        wav = make("tone.wav", "-f lavfi -i sine=frequency=440:duration=2.5 -ar 44100 -ac 1 -c:a pcm_s16le");
        m4a = make("tone.m4a", "-f lavfi -i sine=frequency=440:duration=2.5 -ac 2 -c:a aac -movflags +faststart");
        corrupt = folder_.file("corrupt.m4a");
        // A read failure gives empty data, which writes an empty corrupt file.
        auto bytes = dataWithContentsOfFile(m4a).value_or(Data {});
        // A fixed seed makes the damage identical each run: the first third of the bytes, holding
        // the header, is kept, and each later byte takes the top byte of a linear congruential
        // step. For a 30,000-byte file, bytes from 10,000 on are overwritten.
        uint32_t noise = 1;
        for (size_t i = bytes.size() / 3; i < bytes.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            bytes[i] = static_cast<uint8_t>(noise >> 24);
        }
        std::ofstream(corrupt, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        piped = folder_.file("piped.webm");
        // Writing to a pipe stops the muxer from seeking back to store a length or index.
        if (runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=2.5 -c:a libopus -f webm pipe:1 > '" + piped + "'") != 0)
            ADD_FAILURE() << "ffmpeg could not make piped.webm";
        text = folder_.write("notes.txt", "This is a shopping list, not a song.\nMilk\nBread\n");
    }
    // The path is quoted for the shell and -y overwrites an old file; on failure the test is
    // marked failed but the path is still returned.
    std::string make(const std::string& name, const std::string& arguments)
    {
        std::string path = folder_.file(name);
        int status = runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" + path + "'");
        if (status != 0)
            ADD_FAILURE() << "ffmpeg could not make " << name;
        return path;
    }
    TemporaryFolder folder_;
};

Data bytesOf(const std::string& path) { return dataWithContentsOfFile(path).value_or(Data {}); }

// The counters are atomic because the end is reported on the output thread while the test reads
// them on the main thread.
struct RecordingDelegate final : AudioPlayerDelegate {
    void audioPlayerDidFinishPlaying(AudioPlayer&, bool successfully) override
    {
        success = successfully;
        thread = std::this_thread::get_id();
        ++calls;
    }
    std::atomic<int> calls { 0 };
    std::atomic<bool> success { false };
    std::thread::id thread;
};

} // namespace

// A missing file reports a POSIX error; every other refusal, including a remote URL and empty
// data, reports an OSStatus error whose description contains the given phrase.
TEST(AudioPlayerCreation, FailsWithAnErrorThatSaysWhy)
{
    auto& media = Media::shared();
    TemporaryFolder folder;
    std::string empty = folder.write("empty.m4a", "");
    struct Case {
        const char* name;
        std::function<std::shared_ptr<AudioPlayer>(Error*)> create;
        const char* domain;
        const char* saying;
    };
    const Case cases[] = {
        { "missing file", [&](Error* e) { return AudioPlayer::withContentsOfURL(Url::fileURLWithPath(folder.file("gone.m4a")), e); }, PosixErrorDomain, "No such file" },
        { "text file", [&](Error* e) { return AudioPlayer::withContentsOfURL(Url::fileURLWithPath(media.text), e); }, OSStatusErrorDomain, "is not audio" },
        { "empty file", [&](Error* e) { return AudioPlayer::withContentsOfURL(Url::fileURLWithPath(empty), e); }, OSStatusErrorDomain, "is not audio" },
        { "folder", [&](Error* e) { return AudioPlayer::withContentsOfURL(Url::fileURLWithPath(folder.path()), e); }, OSStatusErrorDomain, "not a regular file" },
        { "remote URL", [&](Error* e) { return AudioPlayer::withContentsOfURL(*Url::URLWithString("http://127.0.0.1/tone.m4a"), e); }, OSStatusErrorDomain, "local files" },
        { "text as data", [&](Error* e) { return AudioPlayer::withData(bytesOf(media.text), e); }, OSStatusErrorDomain, "The data is not audio" },
        { "no data", [&](Error* e) { return AudioPlayer::withData(Data {}, e); }, OSStatusErrorDomain, "The data is not audio" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(c.create(&error), nullptr);
        EXPECT_EQ(error.domain, c.domain);
        ASSERT_TRUE(error.localizedDescription);
        EXPECT_NE(error.localizedDescription->find(c.saying), std::string::npos) << *error.localizedDescription;
    }
}

// WAV length is exact at 2.5 s, AAC only within 0.05 s; a player made from the same bytes in
// memory must report the same duration as the file. A new player is at 0 and stopped.
TEST(AudioPlayerCreation, TakesTheDurationFromTheStream)
{
    auto& media = Media::shared();
    Error error;
    auto wav = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(media.wav), &error);
    auto m4a = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(media.m4a), &error);
    auto data = AudioPlayer::withData(bytesOf(media.m4a), &error);
    ASSERT_TRUE(wav && m4a && data);
    EXPECT_DOUBLE_EQ(wav->duration(), 2.5);
    EXPECT_NEAR(m4a->duration(), 2.5, 0.05);
    EXPECT_DOUBLE_EQ(data->duration(), m4a->duration());
    EXPECT_EQ(wav->currentTime(), 0);
    EXPECT_FALSE(wav->isPlaying());
}

// Real decoding on a null output whose clock only the test moves.
class ClockedPlayback : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, so a failed creation returns null to the caller's own check.
    std::shared_ptr<AudioPlayer> make(const std::string& path)
    {
        Error error;
        auto player = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(path), &error);
        EXPECT_TRUE(player) << error.localizedDescription.value_or("");
        if (player)
            player->setDelegate(delegate);
        return player;
    }
    // The playback thread catches up with the clock on its own; wait for it.
    bool reaches(AudioPlayer& player, double seconds)
    {
        // Within 1 ms counts as reached.
        return runMainUntil([&] { return std::abs(player.currentTime() - seconds) < 1e-3; });
    }

    // Moves the clock once `players` outputs are full, so that the time passes over sound
    // that was already given to them.
    void advance(double seconds, size_t players = 1)
    {
        EXPECT_TRUE(clock->waitForWaiting(players));
        clock->advance(seconds);
    }

    // The clock is declared first because the output factory below is built from it; every player
    // made during a test gets a null output on this clock.
    std::shared_ptr<ManualPlaybackClock> clock = std::make_shared<ManualPlaybackClock>();
    services::ScopedService<AudioOutputFactory> outputs { std::make_shared<ClockedNullOutputFactory>(clock) };
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// After 1 s of clock the position is 1.0. While paused a clock advance leaves it there, a seek to
// 0.25 shows at once, and 0.5 s more of play gives 0.75. A seek to 2.0 while playing plus 0.25 s
// gives 2.25, still short of the 2.5 s end, so no end is reported.
TEST_F(ClockedPlayback, PositionFollowsTheSoundAndStandsStillWhilePaused)
{
    auto player = make(Media::shared().wav);
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->prepareToPlay());
    EXPECT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    advance(1.0);
    EXPECT_TRUE(reaches(*player, 1.0)) << player->currentTime();

    player->pause();
    EXPECT_FALSE(player->isPlaying());
    // Moved directly, without waiting for any output.
    clock->advance(1.0);
    runMainFor(std::chrono::milliseconds(50));
    EXPECT_DOUBLE_EQ(player->currentTime(), 1.0);

    player->setCurrentTime(0.25); // while paused
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.25);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->play());
    advance(0.5);
    EXPECT_TRUE(reaches(*player, 0.75)) << player->currentTime();

    player->setCurrentTime(2.0); // while playing
    advance(0.25);
    EXPECT_TRUE(reaches(*player, 2.25)) << player->currentTime();
    EXPECT_EQ(delegate->calls, 0);
}

// The clock is shared across all three sources; for each, 2 s reaches 2.0 without an end, and 1 s
// more passes the 2.5 s end. The 20 ms pause confirms the end is reported only once, successfully
// and off the test thread.
TEST_F(ClockedPlayback, EndsOnceOnTheOutputThreadForFilesAndData)
{
    auto& media = Media::shared();
    for (auto source : { "wav file", "m4a file", "m4a data" }) {
        SCOPED_TRACE(source);
        auto ends = std::make_shared<RecordingDelegate>();
        Error error;
        std::shared_ptr<AudioPlayer> player = std::string(source) == "m4a data"
            ? AudioPlayer::withData(bytesOf(media.m4a), &error)
            : AudioPlayer::withContentsOfURL(Url::fileURLWithPath(std::string(source) == "wav file" ? media.wav : media.m4a), &error);
        ASSERT_TRUE(player);
        player->setDelegate(ends);
        player->play();
        advance(2.0);
        EXPECT_TRUE(reaches(*player, 2.0));
        EXPECT_EQ(ends->calls, 0);
        advance(1.0);
        EXPECT_TRUE(runMainUntil([&] { return ends->calls > 0; }));
        runMainFor(std::chrono::milliseconds(20));
        EXPECT_EQ(ends->calls, 1);
        EXPECT_TRUE(ends->success);
        EXPECT_NE(ends->thread, std::this_thread::get_id());
        EXPECT_FALSE(player->isPlaying());
        // A natural end rewinds: playing again starts over.
        EXPECT_EQ(player->currentTime(), 0);
    }
}

// A negative seek clamps to 0 and playback continues from there; a seek far past the end finishes
// successfully.
TEST_F(ClockedPlayback, SeekBeyondTheEndEndsAndANegativeSeekStartsOver)
{
    auto player = make(Media::shared().wav);
    ASSERT_TRUE(player);
    player->play();
    advance(0.5);
    ASSERT_TRUE(reaches(*player, 0.5));
    player->setCurrentTime(-3);
    EXPECT_EQ(player->currentTime(), 0);
    advance(0.5);
    EXPECT_TRUE(reaches(*player, 0.5));
    player->setCurrentTime(60);
    EXPECT_TRUE(runMainUntil([&] { return delegate->calls == 1; }));
    EXPECT_TRUE(delegate->success);
}

// The piped stream reports duration 0; a huge or infinite seek still ends it successfully and
// rewinds it to 0.
TEST_F(ClockedPlayback, SeekingAStreamOfUnknownLengthFarAheadEndsIt)
{
    for (double far : { 1e300, std::numeric_limits<double>::infinity() }) {
        SCOPED_TRACE(far);
        auto ends = std::make_shared<RecordingDelegate>();
        Error error;
        auto player = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(Media::shared().piped), &error);
        ASSERT_TRUE(player) << error.localizedDescription.value_or("");
        EXPECT_EQ(player->duration(), 0) << "the stream does not say";
        player->setDelegate(ends);
        player->play();
        advance(0.5);
        ASSERT_TRUE(reaches(*player, 0.5));
        player->setCurrentTime(far);
        EXPECT_TRUE(runMainUntil([&] { return ends->calls == 1; }));
        EXPECT_TRUE(ends->success);
        EXPECT_EQ(player->currentTime(), 0);
    }
}

TEST_F(ClockedPlayback, NoEndAfterStopOrRelease)
{
    auto stopped = make(Media::shared().wav);
    auto released = make(Media::shared().wav);
    ASSERT_TRUE(stopped && released);
    stopped->play();
    released->play();
    // Two players, so both outputs must be waiting before the clock moves.
    advance(1.0, 2);
    ASSERT_TRUE(reaches(*stopped, 1.0));
    stopped->stop();
    released.reset(); // released while playing: joins its thread, calls nobody
    EXPECT_FALSE(stopped->isPlaying());
    EXPECT_DOUBLE_EQ(stopped->currentTime(), 1.0); // stop rewinds nothing
    // Five seconds passes both players' end, yet neither reports one.
    clock->advance(5.0);
    runMainFor(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate->calls, 0);
}

// The intact start lets creation succeed; 3 s of clock covers the whole length, and decoding fails
// before 2 s of sound, ending once and unsuccessfully.
TEST_F(ClockedPlayback, ADecodingFailureEndsUnsuccessfully)
{
    auto player = make(Media::shared().corrupt);
    ASSERT_TRUE(player); // the start decodes
    player->play();
    advance(3.0);
    EXPECT_TRUE(runMainUntil([&] { return delegate->calls == 1; }));
    EXPECT_FALSE(delegate->success);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_LT(player->currentTime(), 2.0);
}

TEST(AudioPlayerSoundServer, PlaysThroughTheDefaultSink)
{
    Error error;
    // Checked first so that a missing server gives a clear failure message.
    ASSERT_TRUE(makePulseAudioOutput(AudioFormat {}, &error)) << "no sound server: " << error.localizedDescription.value_or("");
    // Uses PulseAudio outputs only and records whether the player got one.
    struct PulseOnly final : AudioOutputFactory {
        std::unique_ptr<AudioOutput> makeOutput(const AudioFormat& format) override
        {
            auto output = makePulseAudioOutput(format, nullptr);
            made = output != nullptr;
            return output;
        }
        bool made = false;
    };
    auto pulse = std::make_shared<PulseOnly>();
    services::ScopedService<AudioOutputFactory> outputs(pulse);
    Error createError;
    auto player = AudioPlayer::withContentsOfURL(Url::fileURLWithPath(Media::shared().m4a), &createError);
    ASSERT_TRUE(player && pulse->made);
    auto delegate = std::make_shared<RecordingDelegate>();
    player->setDelegate(delegate);
    player->play();
    // The position heard moves, pauses and goes on through the sink's own clock.
    ASSERT_TRUE(runMainUntil([&] { return player->currentTime() > 0.3; }));
    player->pause();
    double paused = player->currentTime();
    runMainFor(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(player->currentTime(), paused);
    // Seeks to 1.5 before resuming so the remaining second plays to the end.
    player->setCurrentTime(1.5);
    player->play();
    // The null sink may take up to two seconds to notice a new stream.
    ASSERT_TRUE(runMainUntil([&] { return delegate->calls == 1; }));
    EXPECT_TRUE(delegate->success);
}

TEST(AudioPlayerSoundServer, ABurstOfPlayersAndRecordingsSharesOneConnection)
{
    // More than the connections a server allows one user (64 by default).
    std::vector<std::unique_ptr<AudioOutput>> outputs;
    // All outputs and sources stay open together, kept alive by the vectors until the test ends.
    for (int i = 0; i < 100; ++i) {
        Error error;
        outputs.push_back(makePulseAudioOutput(AudioFormat {}, &error));
        ASSERT_TRUE(outputs.back()) << "output " << i << ": " << error.localizedDescription.value_or("");
    }
    std::vector<std::unique_ptr<CaptureSource>> sources;
    for (int i = 0; i < 100; ++i) {
        Error error;
        sources.push_back(openDefaultCaptureSource(44100, 1, &error));
        ASSERT_TRUE(sources.back()) << "source " << i << ": " << error.localizedDescription.value_or("");
    }
}

// Run in a child process by the test below: threads make outputs on the sound server
// while the process exits under them.
TEST(AudioPlayerAtExit, DISABLED_ExitWhileOutputsConnect)
{
    // Detached threads keep making and restarting outputs until std::exit ends the process under
    // them; the delay comes from the environment variable set by the parent test.
    for (int i = 0; i < 16; ++i) {
        std::thread([] {
            for (;;) {
                auto output = makeAudioOutput(AudioFormat {});
                output->restart();
            }
        }).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::getenv("VELMARIN_EXIT_AFTER_MS"))));
    std::exit(0);
}

TEST(AudioPlayerAtExit, TheProcessExitsCleanlyWhileOutputsConnect)
{
    // Reruns this binary via the Linux /proc link, enabling only the disabled test above and
    // discarding its output; an exit status of 0 is required for exits at 0, 20 and 200 ms.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (int exitAfter : { 0, 20, 200 }) {
        SCOPED_TRACE(exitAfter);
        int status = runCommand("VELMARIN_EXIT_AFTER_MS=" + std::to_string(exitAfter) + " '" + self
            + "' --gtest_also_run_disabled_tests --gtest_filter=AudioPlayerAtExit.DISABLED_ExitWhileOutputsConnect >/dev/null 2>&1");
        EXPECT_EQ(status, 0);
    }
}
