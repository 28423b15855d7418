// RNMacAudio as the script sees it, through the host's runtime: the nine promise methods,
// events through Host.addListener, and the default bundle's two audio demonstrations on a
// tone recorder and the real player.
#include "host/testing/ScriptHarness.h"
#include "platform/Services.h"
#include "platform/testing/ToneCaptureSource.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using host::testing::ScriptHarness;

namespace {

std::string readAll(const std::string& path)
{
    // If the file cannot be opened, nothing is read and an empty string is returned.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AudioScript : public ::testing::Test {
protected:
    // Used by both tests, so startRecording from script records a tone.
    platform::services::ScopedService<platform::AudioRecorderFactory> tone {
        std::make_shared<platform::testing::ToneRecorderFactory>()
    };
};

} // namespace

TEST_F(AudioScript, NinePromiseMethodsAndStateEvents)
{
    ScriptHarness script;
    script.run(R"js(
        const audio = Host.modules.RNMacAudio;
        console.log('methods', Object.keys(audio).sort().join(','));
        const sub = Host.addListener('RNMacAudio', 'playerStateChanged', (body) => console.log('state', JSON.stringify(body)));
        const calls = [
          audio.startRecording({}), audio.stopRecording(), audio.pauseRecording(), audio.resumeRecording(),
          audio.startPlayback(null), audio.pausePlayback(), audio.resumePlayback(), audio.stopPlayback(),
          audio.seekToTime(1.5),
        ];
        console.log('promises', calls.filter((c) => c instanceof Promise).length);
        Promise.allSettled(calls).then((results) => {
          console.log('results', results.map((r) => r.status === 'fulfilled' ? JSON.stringify(r.value) : r.reason.code).join(' '));
          sub.remove();
          return audio.pausePlayback();
        }).then(() => console.log('end'));
    )js");
    // Object.keys sorted and joined, so the module must expose exactly these nine names.
    EXPECT_TRUE(script.waitForLine("methods pausePlayback,pauseRecording,resumePlayback,resumeRecording,seekToTime,"
                                   "startPlayback,startRecording,stopPlayback,stopRecording"));
    EXPECT_TRUE(script.waitForLine("promises 9"));
    auto results = script.waitForLineStartingWith("results ");
    ASSERT_TRUE(results);
    // The first result is startRecording's object, whose path must be absolute.
    EXPECT_TRUE(results->starts_with("results {\"path\":\"/")) << *results;
    // The stop may or may not overtake the start's permission; the rest is fixed.
    EXPECT_TRUE(results->ends_with(" true true NO_PATH true true true true")) << *results;
    ASSERT_TRUE(script.waitForLine("end"));
    std::vector<std::string> states;
    for (const auto& line : script.lines()) {
        if (line.starts_with("state "))
            states.push_back(line);
    }
    // Pause, resume and stop playback each emit one event, and seek emits none. The pausePlayback
    // made after sub.remove() must add no line.
    EXPECT_EQ(states, (std::vector<std::string> { "state {\"state\":\"paused\"}", "state {\"state\":\"playing\"}",
                          "state {\"state\":\"stopped\"}" }))
        << "and none after the listener went";
    EXPECT_FALSE(script.fatalError());
    // Ends the recording the first script left running, so it does not outlast the test.
    script.run("Host.modules.RNMacAudio.stopRecording().then(() => console.log('stopped'));");
    EXPECT_TRUE(script.waitForLine("stopped"));
}

TEST_F(AudioScript, TheDemonstrationsRecordThenPlay)
{
    ScriptHarness script;
    // Both demonstration files are joined into one script that shares the demonstrations array,
    // and the trailer runs its entries one after another. The second argument names the script.
    script.run("globalThis.demonstrations = [];\n" + readAll(VELMARIN_AUDIO_DEMONSTRATIONS "/20-audio-recording.js")
            + readAll(VELMARIN_AUDIO_DEMONSTRATIONS "/21-audio-playback.js")
            + "\n(async () => { for (const d of demonstrations) await d.run(); })()"
              ".then(() => console.log('done'), (e) => console.log('failed', e.code, e.message));\n",
        "audio-demonstrations.js");
    auto recorded = script.waitForLineStartingWith("recorded /", std::chrono::seconds(15));
    // On a timeout, the last line printed is shown.
    ASSERT_TRUE(recorded) << (script.lines().empty() ? "" : script.lines().back());
    EXPECT_TRUE(recorded->ends_with(".m4a"));
    ASSERT_TRUE(script.waitForLine("done", std::chrono::seconds(15))) << script.lines().back();
    auto lines = script.lines();
    // Counts whole lines that match exactly.
    auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
    EXPECT_EQ(count("recording paused"), 1);
    EXPECT_EQ(count("player state: playing"), 2);
    EXPECT_EQ(count("player state: paused"), 1);
    EXPECT_EQ(count("player state: stopped"), 1);
    EXPECT_EQ(count("sought back to 0.2 s"), 1);
    // Progress lines vary in their numbers, so only a minimum count is checked.
    EXPECT_GE(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("progress: "); }), 3);
}
