// A fresh RNMacAudio per test, called on the method queue as the host calls it, with an
// event sink that records what it sends.
#pragma once

#include "modules/audio/RNMacAudio.h"

#include "host/testing/RecordingPromise.h"
#include "platform/testing/RunLoopTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audio_testing {

using Method = void (RNMacAudio::*)(host::Resolve, host::Reject);

// Each test gets its own module and recording sink as members, so no player, timer or event
// carries over between tests; SetUp attaches the sink before any call so that the events a test
// causes are captured.
class AudioModuleTest : public ::testing::Test {
protected:
    void SetUp() override { module->setEventSink("RNMacAudio", events); }

    // Both stops are settled, so their work has finished and been answered before the fixture and
    // its module are destroyed.
    void TearDown() override
    {
        // Leave no timer or recorder running into the next test.
        settle(&RNMacAudio::stopPlayback);
        settle(&RNMacAudio::stopRecording);
    }

    // Calls a method on the method queue; the promise settles later.
    host::testing::RecordingPromise call(const std::function<void(RNMacAudio&, host::Resolve, host::Reject)>& method)
    {
        // The lambda captures the local promise by reference and takes its resolve and reject
        // handles there; the method's own work may settle it later, which is why callers wait with
        // waitOnMain.
        host::testing::RecordingPromise promise;
        host::testing::onMethodQueue([&] { method(*module, promise.resolve(), promise.reject()); });
        return promise;
    }
    host::testing::RecordingPromise call(Method method)
    {
        // Adapts a member-function pointer to the lambda form so both overloads share one path;
        // the pointer is captured by value.
        return call([method](RNMacAudio& m, host::Resolve r, host::Reject j) { (m.*method)(r, j); });
    }
    // Calls and waits for the settlement.
    host::testing::RecordingPromise settle(Method method)
    {
        auto promise = call(method);
        // A wait that times out fails the test but still returns the unsettled promise, so later
        // checks report what was recorded.
        EXPECT_TRUE(promise.waitOnMain());
        return promise;
    }
    host::testing::RecordingPromise settleStart(const std::string& location)
    {
        auto promise = call([location](RNMacAudio& m, host::Resolve r, host::Reject j) { m.startPlayback(location, r, j); });
        EXPECT_TRUE(promise.waitOnMain());
        return promise;
    }
    host::testing::RecordingPromise settleSeek(double seconds)
    {
        auto promise = call([seconds](RNMacAudio& m, host::Resolve r, host::Reject j) { m.seekToTime(seconds, r, j); });
        EXPECT_TRUE(promise.waitOnMain());
        return promise;
    }

    // Listener changes are made on the method queue, the same queue the module's methods run on.
    void listen() { host::testing::onMethodQueue([&] { module->firstListenerAdded(); }); }
    void stopListening() { host::testing::onMethodQueue([&] { module->lastListenerRemoved(); }); }

    // Tests read player, progressTimer, recorder and recordingPath from this snapshot.
    RNMacAudio::Snapshot state() const { return module->snapshotOnMain(); }

    // Keeps only playerStateChanged events, in send order, and takes the state string from each
    // body.
    std::vector<std::string> states() const
    {
        std::vector<std::string> sent;
        for (const auto& event : events->events()) {
            if (event.name == "playerStateChanged")
                sent.push_back(event.body.find("state")->asString());
        }
        return sent;
    }
    // Whole bodies of playerProgress events in send order, so tests can compare currentTimeMs and
    // durationMs exactly.
    std::vector<platform::Dictionary> progress() const
    {
        std::vector<platform::Dictionary> sent;
        for (const auto& event : events->events()) {
            if (event.name == "playerProgress")
                sent.push_back(event.body);
        }
        return sent;
    }

    // The sink is shared with the module through setEventSink, so events the module sends land in
    // this recorder.
    std::shared_ptr<RNMacAudio> module = std::make_shared<RNMacAudio>();
    std::shared_ptr<host::testing::RecordingEventSink> events = std::make_shared<host::testing::RecordingEventSink>();
};

} // namespace audio_testing
