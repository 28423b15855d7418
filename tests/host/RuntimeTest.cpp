/*
 * Runs scripts through ScriptHarness against two probe modules to check the host runtime as a
 * script sees it. The covered areas are values crossing both ways, rejections as Error objects
 * with code and nativeError, the settle-once rule, argument checks before a method is entered,
 * method-queue order, listener hooks and event delivery, construction on the main thread, timers
 * and quit, fatal uncaught errors, and launch URLs. The global probe records what the module saw
 * and counts records made off the method queue, so a test can assert both order and thread. SetUp
 * clears the probe and the URL component before each test, and each test fixture has its own
 * harness.
 */
#include "host/EventEmitter.h"
#include "host/MethodQueue.h"
#include "host/Module.h"
#include "host/UrlComponent.h"
#include "host/testing/ScriptHarness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/EventManager.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace platform;
using host::testing::ScriptHarness;

namespace {

// Records what the host did to it, from whichever thread.
struct Probe {
    std::mutex mutex;
    std::vector<std::string> calls;
    // Counts records made on any thread but the method queue. Tests expect it to stay zero.
    std::atomic<int> offMethodQueue { 0 };
    void record(std::string call)
    {
        if (!host::isOnMethodQueue())
            ++offMethodQueue;
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        calls.clear();
    }
};
Probe probe;

class RNMacRuntimeProbe : public host::EventEmitter {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacRuntimeProbe>& module)
    {
        // This declaration order is the order Object.keys shows on the module object, which the
        // call-order test checks.
        module.promise("echo", &RNMacRuntimeProbe::echo)
            .promise("fail", &RNMacRuntimeProbe::fail)
            .promise("settleTwice", &RNMacRuntimeProbe::settleTwice)
            .promise("takeNumber", &RNMacRuntimeProbe::takeNumber)
            .promise("later", &RNMacRuntimeProbe::later)
            .promise("drop", &RNMacRuntimeProbe::drop)
            .promise("emit", &RNMacRuntimeProbe::emit)
            .plain("poke", &RNMacRuntimeProbe::poke);
    }
    std::vector<std::string> eventNames() const override { return { "ping", "pong" }; }
    // The hooks set hasListeners, which emit reads to decide whether to send.
    void firstListenerAdded() override
    {
        hasListeners = true;
        probe.record("first");
    }
    void lastListenerRemoved() override
    {
        hasListeners = false;
        probe.record("last");
    }

    void echo(Value v, host::Resolve resolve, host::Reject) { resolve(v); }
    void fail(std::string code, host::Resolve, host::Reject reject)
    {
        // WITH_ERROR rejects with a message and a native error. Any other code rejects without a
        // message, which the script sees as an empty message and an undefined nativeError.
        if (code == "WITH_ERROR")
            reject(code, "went wrong", Error { "TestDomain", 42, "the description" });
        else
            reject(code, std::nullopt);
    }
    // Only the first resolve counts. The reject and the second resolve are both defects, so the
    // counter rises by two.
    void settleTwice(host::Resolve resolve, host::Reject reject)
    {
        resolve("first");
        reject("LATE", "too late");
        resolve("second");
    }
    void takeNumber(double n, host::Resolve resolve, host::Reject)
    {
        probe.record("takeNumber");
        resolve(n * 2);
    }
    void later(double order, host::Resolve resolve, host::Reject)
    {
        // The record is made on the method queue before the resolve is handed to another thread.
        probe.record("later " + std::to_string(static_cast<int>(order)));
        // Settled from another thread on purpose.
        std::thread([resolve, order] { resolve(order); }).detach();
    }
    // Lets both settle functions go without calling either. The script then sees a PROMISE_DROPPED
    // rejection instead of a promise that never settles.
    void drop(host::Resolve, host::Reject) { }
    void emit(std::string name, host::Resolve resolve, host::Reject)
    {
        // Reads the flag once, so the resolved value tells whether the event was sent.
        bool sent = hasListeners;
        if (sent)
            emitEvent(name, Dictionary { { "name", name } });
        resolve(sent);
    }
    void poke(std::string what) { probe.record("poke " + what); }
};
HOST_EXPORT_MODULE(RNMacRuntimeProbe)

std::atomic<int> mainSetupConstructions { 0 };
std::atomic<bool> mainSetupOnMain { false };

class RNMacMainSetupProbe : public host::Module {
public:
    RNMacMainSetupProbe()
    {
        // Counts constructions and keeps whether the latest one ran on the main thread.
        ++mainSetupConstructions;
        mainSetupOnMain = dispatch::isMainThread();
    }
    static bool needsMainThreadSetup() { return true; }
    static void describe(host::ModuleDefinition<RNMacMainSetupProbe>& module) { module.plain("noop", &RNMacMainSetupProbe::noop); }
    void noop() { }
};
HOST_EXPORT_MODULE(RNMacMainSetupProbe)

} // namespace

class Runtime : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe.clear();
        // Resets the shared URL component, so a launch URL from one test does not carry into the
        // next.
        host::UrlComponent::shared().resetForTesting();
    }
    ScriptHarness script;

    void expectLine(const std::string& line)
    {
        EXPECT_TRUE(script.waitForLine(line)) << "waiting for: " << line << "\nfatal: " << script.fatalError().value_or("none");
    }
};

TEST_F(Runtime, ResolvedValueKeepsEveryKind)
{
    script.run(R"js(
        const value = { s: "text", n: 2.5, t: true, f: false, z: null, list: [1, "two", [3], {}], nested: { k: -0.125 } };
        Host.modules.RNMacRuntimeProbe.echo(value).then(v => console.log(JSON.stringify(v)));
    )js");
    // Key order, mixed-type and nested arrays, an empty object and a negative fraction all survive
    // the round trip unchanged.
    expectLine(R"({"s":"text","n":2.5,"t":true,"f":false,"z":null,"list":[1,"two",[3],{}],"nested":{"k":-0.125}})");
}

TEST_F(Runtime, RejectionIsAnErrorWithCodeMessageAndNativeError)
{
    script.run(R"js(
        const m = Host.modules.RNMacRuntimeProbe;
        m.fail("WITH_ERROR").catch(e => console.log(e instanceof Error, e.code, e.message, JSON.stringify(e.nativeError)));
        m.fail("PLAIN").catch(e => console.log("plain", e.code, JSON.stringify(e.message), e.nativeError === undefined));
    )js");
    // The native error arrives as a plain object with domain, code and description.
    expectLine(R"(true WITH_ERROR went wrong {"domain":"TestDomain","code":42,"description":"the description"})");
    expectLine(R"(plain PLAIN "" true)");
}

TEST_F(Runtime, SecondSettlementIsIgnored)
{
    long before = host::promiseDefectCount();
    script.run(R"js(
        Host.modules.RNMacRuntimeProbe.settleTwice().then(v => console.log("resolved", v), e => console.log("rejected"));
        setTimeout(() => console.log("done"), 50);
    )js");
    expectLine("done");
    auto lines = script.lines();
    // The reject and the second resolve never reach the script.
    EXPECT_EQ(lines, (std::vector<std::string> { "resolved first", "done" }));
    EXPECT_EQ(host::promiseDefectCount(), before + 2);
}

TEST_F(Runtime, WrongArgumentTypeRejectsWithoutEnteringTheMethod)
{
    script.run(R"js(
        const m = Host.modules.RNMacRuntimeProbe;
        m.takeNumber("3").catch(e => console.log(e.code, e.message));
        m.takeNumber(x => x).catch(e => console.log(e.code));
        m.takeNumber(4).then(v => console.log("ok", v));
    )js");
    expectLine("INVALID_ARGUMENT Argument 0 of RNMacRuntimeProbe.takeNumber must be a number, got \"3\"");
    // A function argument also rejects with INVALID_ARGUMENT.
    expectLine("INVALID_ARGUMENT");
    expectLine("ok 8");
    // Both bad calls reject before the method runs, so takeNumber is recorded once, for the call
    // with 4.
    EXPECT_EQ(probe.snapshot(), (std::vector<std::string> { "takeNumber" }));
}

TEST_F(Runtime, MethodsAreEnteredOnTheMethodQueueInCallOrder)
{
    script.run(R"js(
        const m = Host.modules.RNMacRuntimeProbe;
        Promise.all([1, 2, 3, 4, 5].map(i => m.later(i))).then(v => console.log(v.join(",")));
        console.log("plain returns", m.poke("x"));
        console.log(Object.keys(m).join(","));
    )js");
    // A plain method returns undefined to the script, even though its body runs later on the
    // method queue.
    expectLine("plain returns undefined");
    expectLine("echo,fail,settleTwice,takeNumber,later,drop,emit,poke");
    expectLine("1,2,3,4,5");
    // Pumps the main loop until the five later calls and the poke are all recorded. Their order
    // matches the order the script made the calls.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return probe.snapshot().size() == 6; }));
    EXPECT_EQ(probe.snapshot(), (std::vector<std::string> { "later 1", "later 2", "later 3", "later 4", "later 5", "poke x" }));
    EXPECT_EQ(probe.offMethodQueue, 0);
}

TEST_F(Runtime, DroppedPairRejectsInsteadOfHanging)
{
    script.run(R"js(Host.modules.RNMacRuntimeProbe.drop().catch(e => console.log(e.code));)js");
    expectLine("PROMISE_DROPPED");
}

TEST_F(Runtime, ListenerHooksAndEventDelivery)
{
    script.run(R"js(
        const m = Host.modules.RNMacRuntimeProbe;
        (async () => {
            console.log("unheard sent", await m.emit("ping"));
            const a = Host.addListener("RNMacRuntimeProbe", "ping", b => console.log("a got", b.name));
            const b = Host.addListener("RNMacRuntimeProbe", "ping", b => console.log("b got", b.name));
            console.log("sent", await m.emit("ping"));
            await new Promise(r => setTimeout(r, 20));
            a.remove();
            b.remove();
            b.remove();
            console.log("after removal sent", await m.emit("ping"));
            console.log("finished");
        })();
    )js");
    expectLine("finished");
    auto lines = script.lines();
    // The event was sent before the promise was settled, and arrives first.
    EXPECT_EQ(lines, (std::vector<std::string> { "unheard sent false", "a got ping", "b got ping", "sent true",
                         "after removal sent false", "finished" }));
    EXPECT_EQ(probe.snapshot(), (std::vector<std::string> { "first", "last", "last" }));
    // The hooks and emits all ran on the method queue.
    EXPECT_EQ(probe.offMethodQueue, 0);
}

TEST_F(Runtime, UnknownEventAndNonEmitterAreRefused)
{
    script.run(R"js(
        try { Host.addListener("RNMacRuntimeProbe", "nope", () => {}); } catch (e) { console.log(e.name, e.message); }
        try { Host.addListener("RNMacMainSetupProbe", "x", () => {}); } catch (e) { console.log(e.message); }
    )js");
    // An unknown event name throws a TypeError naming the event. A module that is not an emitter
    // refuses any listener.
    expectLine("TypeError \"nope\" is not an event of RNMacRuntimeProbe");
    expectLine("RNMacMainSetupProbe sends no events");
}

TEST_F(Runtime, ShutdownTellsModulesWithListenersTheyHaveNone)
{
    script.run(R"js(Host.addListener("RNMacRuntimeProbe", "pong", () => {}); console.log("listening");)js");
    expectLine("listening");
    // Waits for the first hook, so shutdown has a listener to report.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return probe.snapshot().size() == 1; }));
    script.shutdown();
    // shutdown runs lastListenerRemoved for a module whose listener the script never removed.
    EXPECT_EQ(probe.snapshot(), (std::vector<std::string> { "first", "last" }));
}

TEST_F(Runtime, MainThreadSetupModuleIsMadeOnMainOnce)
{
    // Two calls in one run must not construct the module twice, and construction must happen on
    // the main thread.
    script.run(R"js(Host.modules.RNMacMainSetupProbe.noop(); Host.modules.RNMacMainSetupProbe.noop(); console.log("ok");)js");
    expectLine("ok");
    EXPECT_TRUE(mainSetupOnMain);
    // One per runtime: each test makes its own runtime.
    EXPECT_GE(mainSetupConstructions, 1);
    // A second run on the same harness reuses the module, so the count does not change.
    int before = mainSetupConstructions;
    script.run(R"js(Host.modules.RNMacMainSetupProbe.noop(); console.log("again");)js");
    expectLine("again");
    EXPECT_EQ(mainSetupConstructions, before);
}

TEST_F(Runtime, TimersMicrotasksAndQuit)
{
    script.run(R"js(
        const order = [];
        setTimeout(() => order.push("timeout"), 0);
        queueMicrotask(() => order.push("microtask"));
        const id = setInterval(() => { order.push("tick"); if (order.filter(x => x == "tick").length == 3) { clearInterval(id); console.log(order.join(",")); Host.quit(3); } }, 1);
        const never = setTimeout(() => console.log("cleared timer ran"), 5);
        clearTimeout(never);
    )js");
    // The microtask runs before the zero timeout, and the interval ticks three times before
    // clearing itself and quitting with 3.
    expectLine("microtask,timeout,tick,tick,tick");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return script.quitCode().has_value(); }));
    EXPECT_EQ(script.quitCode(), 3);
    // Running 20 ms more checks that the cleared 5 ms timer never fires.
    platform::testing::runMainFor(std::chrono::milliseconds(20));
    for (auto& line : script.lines())
        EXPECT_NE(line, "cleared timer ran");
}

TEST_F(Runtime, UncaughtErrorIsFatalWithItsStack)
{
    // The throw happens inside a timer, not at load, and still makes the run fatal with a stack
    // that names deep.
    script.run("function deep() { throw new Error('broken'); }\nsetTimeout(() => deep(), 0);", "broken.js");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return script.fatalError().has_value(); }));
    EXPECT_NE(script.fatalError()->find("Uncaught Error: broken"), std::string::npos);
    EXPECT_NE(script.fatalError()->find("deep"), std::string::npos);
}

TEST_F(Runtime, FirstUrlWithoutListenerIsTheLaunchUrlAndLaterOnesAreDropped)
{
    auto& events = EventManager::sharedAppleEventManager();
    // Two URLs arrive before any script listens. The first becomes the launch URL and the second
    // is dropped.
    events.setEventHandler(host::UrlComponent::handleGetURLEvent, InternetEventClass, GetURLEventID);
    events.dispatch(AppleEvent(InternetEventClass, GetURLEventID, "velmarin://first"));
    events.dispatch(AppleEvent(InternetEventClass, GetURLEventID, "velmarin://second"));
    script.run(R"js(
        Host.urls.getLaunchURL().then(u => {
            console.log("launch", u);
            Host.urls.addListener(url => console.log("event", url));
            console.log("listening");
        });
    )js");
    expectLine("launch velmarin://first");
    expectLine("listening");
    // Once a listener is added, a later URL goes to the listener.
    events.dispatch(AppleEvent(InternetEventClass, GetURLEventID, "velmarin://third"));
    expectLine("event velmarin://third");
    // The launch URL stays the same for later runs on the same harness.
    script.run(R"js(Host.urls.getLaunchURL().then(u => console.log("still", u));)js");
    expectLine("still velmarin://first");
}

TEST_F(Runtime, NoLaunchUrlGivesNull)
{
    script.run(R"js(Host.urls.getLaunchURL().then(u => console.log("launch", u));)js");
    // With no URL dispatched since SetUp, the launch URL resolves to null.
    expectLine("launch null");
}
