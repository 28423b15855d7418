// Host.quit as the script meets it (the first request decides; from then on nothing of
// the script runs and the end does not wait for a module's running call), and method
// queues per module (a stalled call of one module holds no other module's calls).
#include "host/EventEmitter.h"
#include "host/Module.h"
#include "host/testing/ScriptHarness.h"
#include "platform/testing/RunLoopTesting.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace platform;
using host::testing::ScriptHarness;

namespace {

// A call that does not return until the test lets it, or a generous deadline passes.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Set only by release and cleared only by reset. wait returns as soon as this holds.
    bool open = false;
    // Set by wait before it blocks, so a test can learn that the stalled call has begun before it
    // acts.
    bool entered = false;
    // Ordered record of module calls and hooks. snapshot returns a copy taken under the lock.
    std::vector<std::string> entries;

    void reset()
    {
        std::lock_guard lock(mutex);
        open = entered = false;
        entries.clear();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // Marks entry and notifies before blocking, so a waiter on changed sees entered. The
        // 30-second bound keeps a call that is never released from hanging forever.
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool isOpen()
    {
        std::lock_guard lock(mutex);
        return open;
    }
    bool hasEntered()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
    void record(std::string entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};
Gate gate;

class RNMacStallProbe : public host::EventEmitter {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacStallProbe>& module)
    {
        // stall and after belong to one module and so share its method queue. Each after call
        // waits behind a running stall.
        module.promise("stall", &RNMacStallProbe::stall).promise("after", &RNMacStallProbe::after);
    }
    std::vector<std::string> eventNames() const override { return { "tick" }; }
    void firstListenerAdded() override { hasListeners = true; }
    void lastListenerRemoved() override
    {
        hasListeners = false;
        // Recorded so the shutdown test can see that this hook ran once the stalled call let it.
        gate.record("last");
    }
    void stall(host::Resolve resolve, host::Reject)
    {
        // Blocks this module's queue until the gate opens, then emits tick before resolving.
        gate.wait();
        emitEvent("tick", Dictionary {});
        resolve(true);
    }
    void after(double order, host::Resolve resolve, host::Reject)
    {
        gate.record("after " + std::to_string(static_cast<int>(order)));
        resolve(order);
    }
};
HOST_EXPORT_MODULE(RNMacStallProbe)

class RNMacQuickProbe : public host::Module {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacQuickProbe>& module) { module.promise("quick", &RNMacQuickProbe::quick); }
    void quick(host::Resolve resolve, host::Reject) { resolve("quick"); }
};
HOST_EXPORT_MODULE(RNMacQuickProbe)

class QuitAndQueues : public ::testing::Test {
protected:
    void SetUp() override { gate.reset(); }
    // Releasing on teardown means a failed test cannot leave a call stalled into the next test.
    void TearDown() override { gate.release(); }
    void expectLine(ScriptHarness& script, const std::string& line)
    {
        EXPECT_TRUE(script.waitForLine(line)) << "waiting for: " << line << "\nfatal: " << script.fatalError().value_or("none");
    }
};

} // namespace

TEST_F(QuitAndQueues, AStalledCallHoldsOnlyItsOwnModule)
{
    ScriptHarness script;
    script.run(R"js(
        const stalled = Host.modules.RNMacStallProbe;
        const quick = Host.modules.RNMacQuickProbe;
        let stallSettled = false;
        stalled.stall().then(() => { stallSettled = true; console.log("stall settled"); });
        const later = [1, 2, 3].map(i => stalled.after(i));
        quick.quick().then(v => console.log(v, "answered", stallSettled ? "after the stall" : "during the stall"));
        Promise.all(later).then(v => console.log("after", v.join(",")));
    )js");
    // quick belongs to another module, so it answers while stall still blocks. The gate entries
    // stay empty because the three after calls wait behind stall.
    expectLine(script, "quick answered during the stall");
    EXPECT_TRUE(gate.snapshot().empty()) << "the stalled module's later calls wait for it";
    gate.release();
    // Releasing the gate lets stall finish and the after calls run in call order.
    expectLine(script, "after 1,2,3");
    EXPECT_EQ(gate.snapshot(), (std::vector<std::string> { "after 1", "after 2", "after 3" }));
    auto lines = script.lines();
    // stall settles exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stall settled"), 1);
}

TEST_F(QuitAndQueues, FirstQuitDecides)
{
    // In each case the first quit sets the status, and later quits are ignored whether they come
    // in the same turn, a microtask or a timer. A non-number first argument gives status 1.
    struct Case {
        const char* calls;
        int status;
    } cases[] = {
        { "Host.quit(3); Host.quit(0);", 3 },
        { "Host.quit(0); Host.quit(3);", 0 },
        { "Host.quit('x'); Host.quit(0);", 1 },
        { "Host.quit(4); Promise.resolve().then(() => Host.quit(0)); setTimeout(() => Host.quit(0), 0);", 4 },
    };
    for (auto& c : cases) {
        ScriptHarness script;
        script.run(c.calls);
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return script.quitCode().has_value(); })) << c.calls;
        // Running the loop 30 ms longer gives any later quit the chance to arrive, yet
        // quitRequests must still be 1.
        platform::testing::runMainFor(std::chrono::milliseconds(30));
        EXPECT_EQ(script.quitCode(), c.status) << c.calls;
        EXPECT_EQ(script.quitRequests(), 1) << c.calls;
    }
}

TEST_F(QuitAndQueues, NothingOfTheScriptRunsFromTheQuitOnAndTheEndDoesNotWaitForARunningCall)
{
    auto script = std::make_unique<ScriptHarness>();
    // Timers, an event listener, one stalled call and 1000 queued after calls are all live when
    // the timeout quits after 20 ms.
    script->run(R"js(
        const stalled = Host.modules.RNMacStallProbe;
        setInterval(() => console.log("tick"), 1);
        Host.addListener("RNMacStallProbe", "tick", () => console.log("event"));
        stalled.stall().then(() => console.log("stall settled"), e => console.log("stall rejected", e.code));
        for (let i = 0; i < 1000; ++i) stalled.after(i).then(() => console.log("after settled"), () => console.log("after rejected"));
        setTimeout(() => { console.log("quitting"); Host.quit(0); console.log("quit returned"); }, 20);
    )js");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return script->quitCode().has_value(); }));
    // The quit reaches the main thread before the script has gone on to its next line.
    ASSERT_TRUE(script->waitForLine("quit returned"));
    // stall was entered before the quit, so this module's queue stays blocked through shutdown.
    ASSERT_TRUE(gate.hasEntered());
    auto atQuit = script->lines();
    ASSERT_GE(atQuit.size(), 2u);
    // quit returns to its caller, so "quit returned" still prints, but no line the script would
    // write later appears.
    EXPECT_EQ(atQuit[atQuit.size() - 2], "quitting");
    EXPECT_EQ(atQuit.back(), "quit returned");

    // The stalled call's module still has a listener: its hook waits behind that call, and
    // the end does not wait for it.
    std::thread watchdog([] {
        {
            // The watchdog opens the gate after 20 seconds if the test has not, so a shutdown that
            // waited on the stalled call could not hang the test.
            std::unique_lock lock(gate.mutex);
            gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return gate.open; });
        }
        gate.release();
    });
    script->shutdown();
    // If shutdown returned while the gate was still closed, the end did not wait for the running
    // call.
    bool endedWhileStalled = !gate.isOpen();
    gate.release();
    watchdog.join();
    EXPECT_TRUE(endedWhileStalled);
    // The call settles into a stopped runtime; the calls queued behind it are never entered.
    ASSERT_TRUE(platform::testing::runMainUntil([] { return !gate.snapshot().empty(); }));
    platform::testing::runMainFor(std::chrono::milliseconds(50));
    // Only last is recorded: none of the 1000 after calls was entered, and the script printed
    // nothing beyond the lines it had at the quit.
    EXPECT_EQ(gate.snapshot(), std::vector<std::string> { "last" });
    EXPECT_EQ(script->lines(), atQuit);
}
