/*
 * Drives the module's playback against fake players installed as the AudioPlayerFactory service:
 * how each location is opened, how remote ones are downloaded, which failures reject with which
 * code, how progress events and their timer behave, and how overlapping starts, stops and ends
 * resolve. The fixture registers a file with the fake factory, settles a start and returns the
 * player the module now holds. Tests then read back opened paths, opened data and each player's
 * call log. Local HTTP servers serve the remote cases, and held-back paths make slow loads that
 * later requests can overtake.
 */
#include "AudioModuleFixture.h"

#include "platform/Services.h"
#include "platform/foundation/Url.h"
#include "platform/testing/AudioPlayerTesting.h"
#include "platform/testing/ToneCaptureSource.h"
#include "support/TemporaryFolder.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace audio_testing;
using platform::Dictionary;
using platform::Value;
using platform::services::ScopedService;
using platform::testing::FakeAudioPlayer;
using platform::testing::FakeAudioPlayerFactory;
using platform::testing::runMainFor;
using platform::testing::runMainUntil;

namespace {

class AudioModulePlayback : public AudioModuleTest {
protected:
    // Registers the path with the given length, starts it and waits, then casts the module's
    // player to the fake; a failed start fails the test and may return null.
    std::shared_ptr<FakeAudioPlayer> startPlaying(const std::string& path, double duration = 2.5)
    {
        players->addFile(path, duration);
        auto started = settleStart(path);
        EXPECT_EQ(started.value(), Value(true));
        auto player = std::dynamic_pointer_cast<FakeAudioPlayer>(state().player);
        EXPECT_TRUE(player);
        return player;
    }

    std::shared_ptr<FakeAudioPlayerFactory> players = std::make_shared<FakeAudioPlayerFactory>();
    // Declared after players, so the factory exists when it is installed as the AudioPlayerFactory
    // service the module uses.
    ScopedService<platform::AudioPlayerFactory> installed { players };
};

// A port that was free a moment ago: bound, never listened on, and closed again.
int portNobodyListensOn()
{
    // Port zero, from the zeroed address, lets the kernel pick a free port; getsockname reads that
    // port back, and since nothing listens after close, connections to it are refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string currentDirectory()
{
    // An empty string when getcwd fails, for example on a working directory longer than 4096
    // bytes.
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

} // namespace

TEST_F(AudioModulePlayback, LocalLocationsAreOpenedAsTheRulesSay)
{
    players->addFile("/music/a.m4a", 2);
    players->addFile("/music/with space.m4a", 2);
    players->addFile("/music/\xc3\xa9.m4a", 2);
    players->addFile("/music/not-audio.txt", 2, false);
    struct Case {
        const char* location;
        std::string opened;
        const char* code; // none when it plays
    };
    const Case cases[] = {
        { "/music/a.m4a", "/music/a.m4a", nullptr },
        { "file:///music/a.m4a", "/music/a.m4a", nullptr },
        { "/music/file://a.m4a", "/music/a.m4a", nullptr },
        { "file:///music/with%20space.m4a", "/music/with space.m4a", nullptr },
        { "file:///music/%C3%A9.m4a", "/music/\xc3\xa9.m4a", nullptr },
        { "file:///music/no%20such.m4a", "/music/no such.m4a", "PLAY_FAILED" },
        { "HTTP://music/a.m4a", currentDirectory() + "/HTTP://music/a.m4a", "PLAY_FAILED" },
        { "file://", currentDirectory(), "PLAY_FAILED" },
        { "/music/not-audio.txt", "/music/not-audio.txt", "PLAY_FAILED" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        size_t before = players->openedPaths().size();
        auto result = settleStart(c.location);
        // Exactly one open per start: no location is retried or opened twice.
        ASSERT_EQ(players->openedPaths().size(), before + 1);
        EXPECT_EQ(players->openedPaths().back(), c.opened);
        if (!c.code) {
            EXPECT_EQ(result.value(), Value(true));
            continue;
        }
        ASSERT_TRUE(result.rejection());
        EXPECT_EQ(result.rejection()->code, c.code);
        // A failure carries the player's error, uses its localized description as the message, and
        // settles on a thread other than the test's.
        ASSERT_TRUE(result.rejection()->error) << "the player's error is passed on";
        EXPECT_EQ(result.rejection()->message, result.rejection()->error->localizedDescription);
        EXPECT_NE(result.thread(), std::this_thread::get_id()) << "failures settle on the loading queue";
    }
    EXPECT_TRUE(players->openedData().empty()) << "none of these is remote";
}

TEST_F(AudioModulePlayback, FileUrlOpensItsLiteralPathWhereThatExistsElseItsDecodedPath)
{
    velmarin::testing::TemporaryFolder folder;
    // Both x%20y.m4a and x y.m4a exist, so a URL naming x%20y must open the literal file; for
    // a%20b only the decoded a b.m4a is on disk, so the decoded path is opened.
    std::string literal = folder.write("x%20y.m4a", "audio"), spaced = folder.write("x y.m4a", "audio");
    std::string picked = folder.write("a b.m4a", "audio");
    for (const auto& path : { literal, spaced, picked })
        players->addFile(path, 2);
    struct Case {
        std::string location;
        std::string opened;
    } cases[] = {
        { "file://" + folder.path() + "/x%20y.m4a", literal },
        { "file://" + folder.path() + "/a%20b.m4a", picked },
        { platform::Url::fileURLWithPath(picked).absoluteString(), picked },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto result = settleStart(c.location);
        EXPECT_EQ(result.value(), Value(true));
        ASSERT_FALSE(players->openedPaths().empty());
        EXPECT_EQ(players->openedPaths().back(), c.opened);
    }
}

TEST_F(AudioModulePlayback, NoPathIsRejectedOnTheMethodQueueAndPlaybackGoesOn)
{
    auto player = startPlaying("/music/a.m4a");
    // Both an absent location and an empty string are tried.
    for (std::optional<std::string> location : { std::optional<std::string>(), std::optional<std::string>("") }) {
        std::thread::id methodQueue;
        host::testing::RecordingPromise promise;
        host::testing::onMethodQueue([&] {
            methodQueue = std::this_thread::get_id();
            module->startPlayback(location, promise.resolve(), promise.reject());
        });
        // Checked as soon as onMethodQueue returns: the rejection comes before any loading, on the
        // queue thread recorded above, and without an error object.
        ASSERT_TRUE(promise.rejection());
        EXPECT_EQ(promise.rejection()->code, "NO_PATH");
        EXPECT_EQ(promise.rejection()->message, "empty audio path");
        EXPECT_FALSE(promise.rejection()->error);
        EXPECT_EQ(promise.thread(), methodQueue);
    }
    // The player from the earlier start is still current and still playing.
    EXPECT_EQ(state().player, player);
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(AudioModulePlayback, RemoteLocationsAreDownloadedWhole)
{
    httplib::Server server;
    std::string lastQuery;
    server.Get("/clip", [&](const httplib::Request& request, httplib::Response& response) {
        lastQuery = request.has_param("from") ? request.get_param_value("from") : "";
        response.set_content("AUDIO-bytes", "audio/mp4");
    });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
        // Redirects to a file URL; the table expects LOAD_FAILED for it.
        response.set_redirect("file:///etc/passwd");
    });
    server.Get("/text", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html>", "text/html");
    });
    // The port is chosen before listen_after_bind runs on its own thread, so the base URL is known
    // before serving starts.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    int refusedPort = portNobodyListensOn();

    auto served = settleStart(base + "/clip?from=file://inside");
    EXPECT_EQ(served.value(), Value(true));
    auto opened = players->openedData();
    ASSERT_EQ(opened.size(), 1u);
    // The whole body reaches withData, and its AUDIO prefix is what makes the fake accept it.
    EXPECT_EQ(std::string(opened[0].begin(), opened[0].end()), "AUDIO-bytes");
    EXPECT_EQ(lastQuery, "file://inside") << "a remote location is used unchanged";

    struct Case {
        std::string location;
        const char* code;
    };
    // A 404, a refused connection, a redirect to a file and an http-prefixed non-URL fail to load
    // with no error object; an HTML body downloads but the fake rejects it as not audio, giving
    // PLAY_FAILED with the player's error.
    const Case cases[] = {
        { base + "/missing", "LOAD_FAILED" },
        { "http://127.0.0.1:" + std::to_string(refusedPort) + "/clip", "LOAD_FAILED" },
        { base + "/to-file", "LOAD_FAILED" },
        { "httpish/local/path.m4a", "LOAD_FAILED" },
        { base + "/text", "PLAY_FAILED" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto result = settleStart(c.location);
        ASSERT_TRUE(result.rejection());
        EXPECT_EQ(result.rejection()->code, c.code);
        if (std::string(c.code) == "LOAD_FAILED") {
            EXPECT_EQ(result.rejection()->message, "could not load remote audio");
            EXPECT_FALSE(result.rejection()->error);
        } else {
            EXPECT_TRUE(result.rejection()->error);
        }
    }
    EXPECT_TRUE(players->openedPaths().empty()) << "nothing that begins with \"http\" is opened as a file";
    // Every failure here leaves the module on the player from the first, successful start.
    EXPECT_EQ(state().player, players->lastPlayer()) << "failed loads leave the player alone";
    // listen_after_bind blocks until stop, so the server is stopped before its thread is joined.
    server.stop();
    serving.join();
}

TEST_F(AudioModulePlayback, ProgressInUnroundedMillisecondsWhileAPlayerAndAListenerExist)
{
    auto player = startPlaying("/music/a.m4a", 2.5);
    // 1.0625 s becomes 1062.5 ms and the 2.5 s length becomes 2500 ms: seconds times 1000, no
    // rounding.
    player->setCurrentTime(1.0625);
    // 350 ms covers about three 0.1 s ticks, yet none is sent without a listener.
    runMainFor(std::chrono::milliseconds(350));
    EXPECT_TRUE(progress().empty()) << "nothing without a listener";
    ASSERT_TRUE(state().progressTimer && state().progressTimer->isValid()) << "the timer runs regardless";

    listen();
    ASSERT_TRUE(runMainUntil([&] { return !progress().empty(); }));
    EXPECT_EQ(progress()[0], (Dictionary { { "currentTimeMs", 1062.5 }, { "durationMs", 2500.0 } }));
    EXPECT_DOUBLE_EQ(state().progressTimer->timeInterval(), 0.1);

    settle(&RNMacAudio::stopPlayback);
    // After stop, resume without a player starts a new timer that ticks but sends nothing.
    settle(&RNMacAudio::resumePlayback);
    events->clear();
    runMainFor(std::chrono::milliseconds(350));
    EXPECT_TRUE(progress().empty()) << "nothing without a player";
    EXPECT_TRUE(state().progressTimer && state().progressTimer->isValid());
}

TEST_F(AudioModulePlayback, EveryRestartLeavesOneLiveTimer)
{
    startPlaying("/music/a.m4a");
    listen();
    // Each start or resume installs a fresh timer; the test collects them all and expects every
    // earlier one to be invalidated.
    std::vector<std::shared_ptr<platform::Timer>> earlier { state().progressTimer };
    startPlaying("/music/b.m4a");
    earlier.push_back(state().progressTimer);
    for (int i = 0; i < 3; ++i) {
        settle(&RNMacAudio::resumePlayback);
        earlier.push_back(state().progressTimer);
    }
    auto live = earlier.back();
    earlier.pop_back();
    for (const auto& timer : earlier)
        EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(live->isValid());

    // One timer at 0.1 s needs at least half a second for six ticks; two would not.
    events->clear();
    auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(runMainUntil([&] { return progress().size() >= 6; }));
    // Six ticks at 0.1 s take about 0.5 s from the first interval; 480 ms allows for timer
    // tolerance, while two live timers would reach six in about 0.3 s.
    EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(480));
}

TEST_F(AudioModulePlayback, ControlsFollowTheTransitionTable)
{
    listen();
    auto player = startPlaying("/music/a.m4a");
    EXPECT_EQ(settle(&RNMacAudio::pausePlayback).value(), Value(true));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(state().progressTimer->isValid()) << "a paused player keeps its timer";
    EXPECT_EQ(settleSeek(1.5).value(), Value(true));
    EXPECT_FALSE(player->isPlaying()) << "seeking does not resume";
    size_t seen = progress().size();
    ASSERT_TRUE(runMainUntil([&] { return progress().size() >= seen + 2; }));
    // Paused at 1.5 s, two consecutive ticks both read 1500 ms.
    EXPECT_EQ(progress()[seen].find("currentTimeMs")->asNumber(), 1500.0);
    EXPECT_EQ(progress()[seen + 1].find("currentTimeMs")->asNumber(), 1500.0) << "paused, the position stands";
    // Seeks of -3 s and 1e6 s reach the player unchanged, as the call log below shows.
    settleSeek(-3);
    settleSeek(1e6);
    EXPECT_EQ(settle(&RNMacAudio::resumePlayback).value(), Value(true));
    EXPECT_EQ(settle(&RNMacAudio::stopPlayback).value(), Value(true));
    // std::to_string prints six decimals, hence seek 1.500000.
    EXPECT_EQ(player->calls(), (std::vector<std::string> { "prepare", "play", "pause", "seek 1.500000", "seek -3.000000",
                                   "seek 1000000.000000", "play", "stop" }));
    // The three seeks send no state; start, pause, resume and stop each send one.
    EXPECT_EQ(states(), (std::vector<std::string> { "playing", "paused", "playing", "stopped" }));
    EXPECT_FALSE(state().player);
    EXPECT_FALSE(state().progressTimer);

    // Without a player: every call still sends its state, seeking sends none.
    events->clear();
    settle(&RNMacAudio::pausePlayback);
    settle(&RNMacAudio::pausePlayback);
    settleSeek(4);
    settle(&RNMacAudio::resumePlayback);
    // stopPlayback then clears the timer even though there was never a player.
    EXPECT_TRUE(state().progressTimer) << "resume without a player still starts the timer";
    settle(&RNMacAudio::stopPlayback);
    EXPECT_FALSE(state().progressTimer);
    EXPECT_EQ(states(), (std::vector<std::string> { "paused", "paused", "playing", "stopped" }));
}

TEST_F(AudioModulePlayback, StopInvalidatesTheTimerBeforeStoppingThePlayer)
{
    auto player = startPlaying("/music/a.m4a");
    auto timer = state().progressTimer;
    bool timerWasGone = false;
    // onStop runs inside the player's stop, so it records whether the timer was already
    // invalidated by then.
    player->onStop = [&] { timerWasGone = !timer->isValid(); };
    settle(&RNMacAudio::stopPlayback);
    EXPECT_TRUE(timerWasGone);
}

TEST_F(AudioModulePlayback, TheEndOfPlaybackStopsAndClearsWithOrWithoutListeners)
{
    for (bool listening : { false, true }) {
        SCOPED_TRACE(listening ? "listening" : "not listening");
        if (listening)
            listen();
        events->clear();
        auto player = startPlaying("/music/a.m4a");
        // A successful end when not listening and a failed end when listening, so both flags are
        // shown to clear the player.
        player->finishOnOutputThread(!listening); // a decoding failure reads the same
        ASSERT_TRUE(runMainUntil([&] { return !state().player; }));
        EXPECT_FALSE(state().progressTimer);
        settle(&RNMacAudio::stopPlayback);
        if (listening) {
            // playing from the start, stopped from the end of playback, and stopped again from the
            // explicit stop.
            EXPECT_EQ(states(), (std::vector<std::string> { "playing", "stopped", "stopped" }));
        } else {
            // Without a listener nothing is sent, yet the player and timer are still cleared.
            EXPECT_TRUE(events->events().empty());
        }
    }
}

TEST_F(AudioModulePlayback, ANewStartReplacesThePlayerSilently)
{
    listen();
    auto first = startPlaying("/music/a.m4a");
    auto second = startPlaying("/music/b.m4a");
    // The first player is stopped, and only playing states are sent, with no stopped between them.
    EXPECT_EQ(first->calls().back(), "stop");
    EXPECT_EQ(states(), (std::vector<std::string> { "playing", "playing" }));

    // The first player's late end does not stop the second.
    first->finishOnOutputThread(true);
    runMainFor(std::chrono::milliseconds(50));
    EXPECT_EQ(state().player, second);
    EXPECT_TRUE(second->isPlaying());
    // The late end of the replaced player sends no extra state.
    EXPECT_EQ(states().size(), 2u);
}

TEST_F(AudioModulePlayback, TheLastRequestIsTheOneHeard)
{
    listen();
    players->addFile("/music/slow.m4a", 9);
    players->addFile("/music/fast.m4a", 2);

    // A slow load overtaken by a later start.
    players->holdBack("/music/slow.m4a");
    auto slow = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startPlayback("/music/slow.m4a", r, j); });
    // Waits until the slow load has begun, so the fast start really comes after it.
    ASSERT_TRUE(runMainUntil([&] { return players->openedPaths().size() == 1; }));
    auto fast = settleStart("/music/fast.m4a");
    auto heard = state().player;
    // The slow load finishes last and resolves true, yet the fast start's player stays current.
    players->release("/music/slow.m4a");
    ASSERT_TRUE(slow.waitOnMain());
    EXPECT_EQ(slow.value(), Value(true));
    EXPECT_EQ(state().player, heard);
    EXPECT_EQ(std::dynamic_pointer_cast<FakeAudioPlayer>(heard)->source, "/music/fast.m4a");

    // A slow load overtaken by a stop.
    players->holdBack("/music/slow.m4a");
    slow = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startPlayback("/music/slow.m4a", r, j); });
    // A stop issued while the slow load is held back: the load later resolves true but leaves no
    // player, no timer and no playing state.
    settle(&RNMacAudio::stopPlayback);
    players->release("/music/slow.m4a");
    ASSERT_TRUE(slow.waitOnMain());
    EXPECT_EQ(slow.value(), Value(true));
    EXPECT_FALSE(state().player);
    EXPECT_FALSE(state().progressTimer);
    EXPECT_EQ(states(), (std::vector<std::string> { "playing", "stopped" }));
}

TEST_F(AudioModulePlayback, AFailedLaterStartLeavesAnEarlierOneToPlay)
{
    listen();
    auto first = startPlaying("/music/first.m4a");
    players->addFile("/music/slow.m4a", 9);
    players->holdBack("/music/slow.m4a");
    auto slow = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startPlayback("/music/slow.m4a", r, j); });
    // Two opened paths: first.m4a from the earlier start and the held-back slow.m4a.
    ASSERT_TRUE(runMainUntil([&] { return players->openedPaths().size() == 2; }));
    auto missing = settleStart("/music/missing.m4a");
    ASSERT_TRUE(missing.rejection());
    EXPECT_EQ(missing.rejection()->code, "PLAY_FAILED");
    // The missing file failed in between and sent no state; once released, the slow start replaces
    // the first player and plays.
    players->release("/music/slow.m4a");
    ASSERT_TRUE(slow.waitOnMain());
    EXPECT_EQ(slow.value(), Value(true));
    auto heard = std::dynamic_pointer_cast<FakeAudioPlayer>(state().player);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->source, "/music/slow.m4a");
    EXPECT_TRUE(heard->isPlaying());
    EXPECT_FALSE(first->isPlaying());
    EXPECT_EQ(states(), (std::vector<std::string> { "playing", "playing" }));
}

TEST_F(AudioModulePlayback, DownloadsThatTrickleDoNotHoldUpALocalStart)
{
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    // One byte every half second, until the test ends.
    server.Get("/trickle", [&](const httplib::Request&, httplib::Response& response) {
        // Each chunk waits up to 500 ms for the stopping flag; returning false from the provider
        // ends the response.
        response.set_chunked_content_provider("audio/mp4", [&](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(mutex);
            if (released.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping; }))
                return false;
            return sink.write("a", 1);
        });
    });
    // 64 server threads, so every trickling download is served at the same time.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    // More downloads than the machine has cores, each of which would hold a worker.
    const unsigned downloads = std::max(8u, std::thread::hardware_concurrency()) + 1;
    std::vector<host::testing::RecordingPromise> remote;
    for (unsigned i = 0; i < downloads; ++i) {
        std::string location = "http://127.0.0.1:" + std::to_string(port) + "/trickle";
        remote.push_back(call([location](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startPlayback(location, r, j); }));
    }
    players->addFile("/music/local.m4a", 2);
    // Settles while every download is still hanging, so the downloads do not hold back the local
    // start.
    auto local = settleStart("/music/local.m4a");
    EXPECT_EQ(local.value(), Value(true));
    for (auto& download : remote)
        EXPECT_FALSE(download.settled()) << "the downloads are still under way";

    {
        std::lock_guard lock(mutex);
        // Setting the flag under the lock and then notifying lets every chunk provider end at
        // once, after which each download is expected to reject with LOAD_FAILED.
        stopping = true;
    }
    released.notify_all();
    server.stop();
    serving.join();
    for (auto& download : remote) {
        ASSERT_TRUE(download.waitOnMain());
        ASSERT_TRUE(download.rejection());
        EXPECT_EQ(download.rejection()->code, "LOAD_FAILED");
    }
}

TEST_F(AudioModulePlayback, RecordingLeavesThePlaybackAlone)
{
    // A tone-producing recorder factory is installed as the recorder service for this test's
    // scope.
    ScopedService<platform::AudioRecorderFactory> tone(std::make_shared<platform::testing::ToneRecorderFactory>());
    auto player = startPlaying("/music/a.m4a");
    auto timer = state().progressTimer;
    auto started = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startRecording({}, r, j); });
    ASSERT_TRUE(started.waitOnMain());
    ASSERT_TRUE(started.value());
    settle(&RNMacAudio::pauseRecording);
    settle(&RNMacAudio::resumeRecording);
    settle(&RNMacAudio::stopRecording);
    EXPECT_EQ(state().player, player);
    EXPECT_EQ(state().progressTimer, timer);
    EXPECT_TRUE(timer->isValid());
    // The player's log holds only the prepare and play from its start: none of the recording calls
    // touched it.
    EXPECT_EQ(player->calls(), (std::vector<std::string> { "prepare", "play" }));
}
