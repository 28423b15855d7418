/*
 * Checks the module's entry in the host registry and how its state events reach the script. The
 * first test reads the registered method names, kinds and arities and how a null argument is
 * prepared, then builds a module from the factory and checks that it holds nothing and is freed on
 * release. The fixture test drives the listener count with listen and stopListening and counts
 * what the recording sink received.
 */
#include "AudioModuleFixture.h"

#include "host/ModuleRegistry.h"

using namespace audio_testing;
using platform::Dictionary;

TEST(AudioModuleDeclaration, NinePromiseMethodsInOrderAndTwoEvents)
{
    const auto* info = host::ModuleRegistry::shared().find("RNMacAudio");
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->needsMainThreadSetup);
    std::vector<std::string> names;
    for (const auto& method : info->methods) {
        names.push_back(method.name);
        EXPECT_EQ(method.kind, host::MethodKind::Promise) << method.name;
    }
    EXPECT_EQ(names, (std::vector<std::string> { "startRecording", "stopRecording", "pauseRecording", "resumeRecording",
                         "startPlayback", "pausePlayback", "resumePlayback", "stopPlayback", "seekToTime" }));
    EXPECT_EQ(info->method("seekToTime")->arity, 1u);
    EXPECT_EQ(info->method("startPlayback")->arity, 1u);
    // prepare with a null argument yields no value, so a null seconds is refused before seekToTime
    // runs.
    EXPECT_FALSE(info->method("seekToTime")->prepare({ nullptr }).has_value()) << "seconds is a non-null number";

    auto module = std::static_pointer_cast<RNMacAudio>(info->factory());
    EXPECT_EQ(module->eventNames(), (std::vector<std::string> { "playerProgress", "playerStateChanged" }));
    // Created and released without a call, it holds nothing and nothing holds it.
    std::weak_ptr<RNMacAudio> weak = module;
    auto held = module->snapshotOnMain();
    EXPECT_FALSE(held.recorder || held.player || held.progressTimer || held.recordingPath);
    // With no other owner, resetting the factory's pointer frees the module, which the expired
    // weak pointer confirms.
    module.reset();
    EXPECT_TRUE(weak.expired());
}

using AudioModuleEvents = AudioModuleTest;

// pausePlayback with no player is the plainest way to make the module emit a state.
TEST_F(AudioModuleEvents, StatesGoOutOnlyWhileTheScriptListens)
{
    // This pause is sent before any listener exists, so the sink is still empty after listen.
    settle(&RNMacAudio::pausePlayback);
    listen();
    EXPECT_TRUE(events->events().empty()) << "a state sent without listeners is not kept for later";

    settle(&RNMacAudio::pausePlayback);
    settle(&RNMacAudio::resumePlayback);
    settle(&RNMacAudio::resumePlayback);
    ASSERT_EQ(events->events().size(), 3u);
    EXPECT_EQ(events->events()[0].module, "RNMacAudio");
    EXPECT_EQ(events->events()[0].name, "playerStateChanged");
    EXPECT_EQ(events->events()[0].body, (Dictionary { { "state", "paused" } }));
    EXPECT_EQ(states(), (std::vector<std::string> { "paused", "playing", "playing" })) << "repeats are not folded";

    stopListening();
    // The second removal after a single add is absorbed: one later listen is enough to start
    // listening again.
    stopListening();
    EXPECT_FALSE(module->listening());
    settle(&RNMacAudio::pausePlayback);
    EXPECT_EQ(events->events().size(), 3u);
    listen();
    EXPECT_TRUE(module->listening());
}
