// The module end to end on the real backends: a recording made by the real recorder (on a
// tone source) played back by the real player, on the sound server where one answers and
// on the null output otherwise.
#include "AudioModuleFixture.h"

#include "platform/Services.h"
#include "platform/testing/ToneCaptureSource.h"

using namespace audio_testing;
using platform::Dictionary;
using platform::Value;
using platform::testing::runMainUntil;

using AudioModuleRealBackends = AudioModuleTest;

TEST_F(AudioModuleRealBackends, ARecordingPlaysToItsEnd)
{
    std::string path;
    {
        platform::services::ScopedService<platform::AudioRecorderFactory> tone(
            std::make_shared<platform::testing::ToneRecorderFactory>());
        auto started = call([](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startRecording({}, r, j); });
        ASSERT_TRUE(started.waitOnMain());
        ASSERT_TRUE(started.value());
        path = started.value()->asDictionary().find("path")->asString();
        auto recorder = state().recorder;
        ASSERT_TRUE(runMainUntil([&] { return recorder->currentTime() >= 0.8; }));
        settle(&RNMacAudio::stopRecording);
    }

    listen();
    auto started = settleStart("file://" + path);
    ASSERT_EQ(started.value(), Value(true)) << (started.rejection() ? started.rejection()->code : "");
    ASSERT_TRUE(runMainUntil([&] { return !progress().empty(); }));
    double duration = progress().front().find("durationMs")->asNumber();
    EXPECT_NEAR(duration, 800, 120);
    ASSERT_TRUE(runMainUntil([&] { return states().size() >= 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(states(), (std::vector<std::string> { "playing", "stopped" }));
    EXPECT_FALSE(state().player);
    EXPECT_FALSE(state().progressTimer);
    double last = progress().back().find("currentTimeMs")->asNumber();
    EXPECT_GT(last, duration * 0.6) << "the position moved on while playing";
}
