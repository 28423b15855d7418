// Scripts no module test would write, through the real engine: listeners that remove one
// another mid-delivery, arguments that throw or are huge, strings that are not clean,
// numbers that do not fit, and calls made while the host shuts down.
#include "host/EventEmitter.h"
#include "host/MethodQueue.h"
#include "host/Module.h"
#include "host/UrlComponent.h"
#include "host/testing/ScriptHarness.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/EventManager.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace platform;
using host::testing::ScriptHarness;

namespace {

// Ordered record shared by the probe and the tests, guarded by mutex. changed is what the
// last-listener hook waits on.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
    // While set, lastListenerRemoved waits (with a deadline) until this holds.
    std::function<bool()> holdLastHookUntil;

    void add(std::string entry)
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
// One journal serves every test. SetUp clears its entries and its hold under the lock.
Journal journal;

class RNMacBoundaryProbe : public host::EventEmitter {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacBoundaryProbe>& module)
    {
        module.promise("echo", &RNMacBoundaryProbe::echo)
            .promise("nativeText", &RNMacBoundaryProbe::nativeText)
            .promise("emit", &RNMacBoundaryProbe::emit)
            .plain("take", &RNMacBoundaryProbe::take)
            .plain("count", &RNMacBoundaryProbe::count);
    }
    std::vector<std::string> eventNames() const override { return { "tick" }; }
    void firstListenerAdded() override
    {
        hasListeners = true;
        journal.add("first");
    }
    void lastListenerRemoved() override
    {
        hasListeners = false;
        journal.add("last");
        // Waiting on another thread's progress: there is no loop to pump here.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The lock is held whenever holdLastHookUntil is read or called, so a predicate set by a
        // test under the same lock is seen whole. wait_for releases the lock for each 1 ms slice.
        std::unique_lock lock(journal.mutex);
        // Stops when no hold is set, when the hold is met or after 10 seconds, so a hold that is
        // never met only delays shutdown.
        while (journal.holdLastHookUntil && !journal.holdLastHookUntil() && std::chrono::steady_clock::now() < deadline)
            journal.changed.wait_for(lock, std::chrono::milliseconds(1));
    }

    void echo(Value v, host::Resolve resolve, host::Reject)
    {
        journal.add("echo");
        resolve(v);
    }
    // Native text as a backend may hand it over: not UTF-8, or with a NUL inside.
    void nativeText(std::string kind, host::Resolve resolve, host::Reject)
    {
        // Built once, being static. at throws for a kind that is not in the map.
        static const std::map<std::string, std::string> texts = {
            { "latin1", "caf\xe9.txt" },
            { "nul", std::string("a\0b", 3) },
            { "truncated", "x\xe2\x82" },
            { "overlong", "\xc0\xaf" },
            { "surrogate", "\xed\xa0\x80" },
            { "emoji", "\xf0\x9f\x98\x80" },
        };
        std::string text = texts.at(kind);
        // Each text is used both as a value and as a key, so the test can check that the
        // conversion treats both alike.
        resolve(Dictionary { { "value", text }, { text, "key" } });
    }
    void emit(std::string name, host::Resolve resolve, host::Reject)
    {
        // Emits without checking hasListeners, then resolves.
        emitEvent(name, Dictionary { { "name", name } });
        resolve(true);
    }
    // take and count only journal their entry, so an empty journal shows an argument was refused
    // before any call.
    void take(Value) { journal.add("take"); }
    void count(double) { journal.add("count"); }
};
HOST_EXPORT_MODULE(RNMacBoundaryProbe)

} // namespace

class ScriptBoundary : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard lock(journal.mutex);
        journal.entries.clear();
        // Clearing the hold keeps an earlier test's predicate from delaying this test's shutdown.
        journal.holdLastHookUntil = nullptr;
        host::UrlComponent::shared().resetForTesting();
    }
    void expectLine(ScriptHarness& script, const std::string& line)
    {
        EXPECT_TRUE(script.waitForLine(line)) << "waiting for: " << line << "\nfatal: " << script.fatalError().value_or("none");
    }
    ScriptHarness script;
};

TEST_F(ScriptBoundary, ListenerRemovedDuringAModuleEventIsNeverCalledAgain)
{
    // During the first event, listener a removes b, forces garbage collection, allocates, and adds
    // a new listener.
    script.run(R"js(
        const m = Host.modules.RNMacBoundaryProbe;
        const calls = [];
        let b;
        Host.addListener("RNMacBoundaryProbe", "tick", () => {
            calls.push("a");
            b.remove();
            collectGarbage();
            for (let i = 0; i < 20000; ++i) calls.length < 0 && calls.push({ i });
            Host.addListener("RNMacBoundaryProbe", "tick", () => calls.push("added"));
        });
        b = Host.addListener("RNMacBoundaryProbe", "tick", () => calls.push("b"));
        (async () => {
            await m.emit("tick");
            await m.emit("tick");
            console.log(calls.join(","));
        })();
    )js");
    // The second event reaches the first listener added during the first event only.
    expectLine(script, "a,a,added");
    EXPECT_FALSE(script.fatalError()) << *script.fatalError();
}

TEST_F(ScriptBoundary, UrlListenerRemovedDuringAUrlEventIsNeverCalledAgain)
{
    auto& events = EventManager::sharedAppleEventManager();
    // Routes dispatched URL events to the URL component.
    events.setEventHandler(host::UrlComponent::handleGetURLEvent, InternetEventClass, GetURLEventID);
    script.run(R"js(
        const calls = [];
        let b;
        Host.urls.addListener(url => {
            calls.push("a " + url);
            b.remove();
            collectGarbage();
            Host.urls.addListener(u => { calls.push("added " + u); console.log(calls.join(",")); });
        });
        b = Host.urls.addListener(url => calls.push("b " + url));
        console.log("listening");
    )js");
    expectLine(script, "listening");
    events.dispatch(AppleEvent(InternetEventClass, GetURLEventID, "velmarin://1"));
    events.dispatch(AppleEvent(InternetEventClass, GetURLEventID, "velmarin://2"));
    // b is removed before the first URL reaches it. The listener added while the first URL was
    // delivered hears only the second.
    expectLine(script, "a velmarin://1,a velmarin://2,added velmarin://2");
}

TEST_F(ScriptBoundary, RemovedSubscriptionsAndTimersLeaveNothingBehind)
{
    script.run(R"js(
        const churn = (n) => {
            for (let i = 0; i < n; ++i) {
                Host.addListener("RNMacBoundaryProbe", "tick", () => {}).remove();
                Host.urls.addListener(() => {}).remove();
                clearTimeout(setTimeout(() => {}, 1000));
                clearInterval(setInterval(() => {}, 1000));
            }
        };
        churn(10);
        console.log("warm");
        globalThis.churn = churn;
    )js");
    expectLine(script, "warm");
    // Ten warm-up rounds leave no retained callback, and 20000 more add none. Removing a
    // subscription or clearing a timer therefore releases its callback.
    size_t before = script.runtime().retainedCallbackCount();
    script.run(R"js(churn(20000); console.log("churned");)js");
    expectLine(script, "churned");
    EXPECT_EQ(script.runtime().retainedCallbackCount(), before);
    EXPECT_EQ(before, 0u);
}

TEST_F(ScriptBoundary, TimerDelaysAreClampedAndUnknownIdsIgnored)
{
    script.run(R"js(
        const order = [];
        setTimeout(() => order.push("nan"), NaN);
        setTimeout(() => order.push("negative"), -5);
        setTimeout(() => order.push("text"), "soon");
        setTimeout(() => order.push("huge"), 2 ** 40);
        setTimeout(() => order.push("infinite"), Infinity);
        for (const id of [NaN, Infinity, -Infinity, -1, 0, 0.5, 1e300, 2 ** 53, 2 ** 64, "x", undefined, null, {}]) {
            clearTimeout(id);
            clearInterval(id);
        }
        setTimeout(() => console.log(order.join(",")), 20);
    )js");
    // NaN, negative and non-number delays all fire within 20 ms, in call order. The 2 ** 40 and
    // Infinity delays do not fire in that time. Clearing odd or unknown ids throws nothing.
    expectLine(script, "nan,negative,text");
}

TEST_F(ScriptBoundary, ThrowingArgumentsRejectOrRethrowTheScriptsOwnException)
{
    // Each case builds an argument whose reading throws. The plain take call passes the script's
    // own exception on. The promise call echo turns it into an INVALID_ARGUMENT rejection whose
    // message is the exception as a string.
    script.run(R"js(
        const m = Host.modules.RNMacBoundaryProbe;
        const token = new Error("the script's own");
        const cases = {
            ownKeys: () => new Proxy({}, { ownKeys() { throw token; } }),
            descriptor: () => new Proxy({ a: 1 }, { getOwnPropertyDescriptor() { throw token; } }),
            getTrap: () => new Proxy({ a: 1 }, { get() { throw token; } }),
            getter: () => ({ get a() { throw token; } }),
            element: () => { const a = [1]; Object.defineProperty(a, 0, { get() { throw token; } }); return a; },
            nested: () => ({ list: [new Proxy({}, { ownKeys() { throw token; } })] }),
            revoked: () => { const r = Proxy.revocable({}, {}); r.revoke(); return r.proxy; },
            number: () => new Proxy({}, { ownKeys() { throw 1; } }),
        };
        (async () => {
            for (const [name, make] of Object.entries(cases)) {
                let plain;
                try { m.take(make()); plain = "returned"; } catch (e) { plain = e === token ? "own" : String(e); }
                let promise;
                try {
                    await m.echo(make());
                    promise = "resolved";
                } catch (e) {
                    promise = e.code + " " + e.message;
                }
                console.log(name, "|", plain, "|", promise);
            }
            console.log("alive");
        })();
    )js");
    expectLine(script, "alive");
    auto lines = script.lines();
    // A thrown number stays the number 1 for the plain call and becomes the message "1" in the
    // rejection.
    std::vector<std::string> expected = {
        "ownKeys | own | INVALID_ARGUMENT Error: the script's own",
        "descriptor | own | INVALID_ARGUMENT Error: the script's own",
        "getTrap | own | INVALID_ARGUMENT Error: the script's own",
        "getter | own | INVALID_ARGUMENT Error: the script's own",
        "element | own | INVALID_ARGUMENT Error: the script's own",
        "nested | own | INVALID_ARGUMENT Error: the script's own",
        "number | 1 | INVALID_ARGUMENT 1",
    };
    for (auto& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // A revoked proxy throws the engine's TypeError, which the plain method passes on.
    bool revoked = false;
    for (auto& line : lines)
        revoked |= line.starts_with("revoked | TypeError: ") && line.find("| INVALID_ARGUMENT TypeError: ") != std::string::npos;
    EXPECT_TRUE(revoked);
    // An empty journal shows that no case reached take or echo.
    EXPECT_EQ(journal.snapshot(), std::vector<std::string> {});
}

TEST_F(ScriptBoundary, OversizedArgumentsRejectAtOnceAndLargeOnesStillPass)
{
    // Each value breaks one bound: array length, nesting depth, total values or total string
    // bytes. The cycle is caught by the depth bound.
    script.run(R"js(
        const m = Host.modules.RNMacBoundaryProbe;
        const sparse = []; sparse.length = 2 ** 32 - 1;
        let deep = {}; for (let i = 0; i < 200; ++i) deep = { deep };
        let shared = []; for (let i = 0; i < 24; ++i) shared = [shared, shared];
        const wide = {}; for (let i = 0; i < 300000; ++i) wide["k" + i] = i;
        const long = "x".repeat(8e6);
        const cycle = {}; cycle.self = cycle;
        // Together one byte past the bound; the second is refused before it is read.
        const cases = { sparse, deep, shared, wide, strings: [long, "y".repeat(2 ** 26 - 8e6 + 1)], cycle };
        (async () => {
            for (const [name, value] of Object.entries(cases)) {
                try { await m.echo(value); console.log(name, "resolved"); } catch (e) { console.log(name, e.code, e.message); }
            }
            const keys = {}; for (let i = 0; i < 80000; ++i) keys["k" + i] = i;
            const back = await m.echo(keys);
            const names = Object.keys(back);
            console.log("80000 keys", names.length, names[0], names[79999], back.k12345);
        })();
    )js");
    std::string prefix = " INVALID_ARGUMENT Argument 0 of RNMacBoundaryProbe.echo cannot be passed to native code: ";
    // The sparse array holds no items yet is refused by its length alone.
    expectLine(script, "sparse" + prefix + "an array has more than 100000 items");
    expectLine(script, "deep" + prefix + "it is nested deeper than 64 levels (or refers to itself)");
    // shared is one chain of 25 arrays, but each level refers twice to the one below. Counting by
    // path, it holds about 2 ** 25 values, well past 250000.
    expectLine(script, "shared" + prefix + "it holds more than 250000 values");
    expectLine(script, "wide" + prefix + "it holds more than 250000 values");
    // 8e6 bytes plus 2 ** 26 - 8e6 + 1 bytes is 67108865, one past the 67108864 bound.
    expectLine(script, "strings" + prefix + "its strings are longer than 67108864 bytes in all");
    expectLine(script, "cycle" + prefix + "it is nested deeper than 64 levels (or refers to itself)");
    // 80000 keys stay under the 250000-value bound and come back in insertion order.
    expectLine(script, "80000 keys 80000 k0 k79999 12345");
    // Only the final 80000-key echo entered the method; every oversized case was refused before
    // it.
    EXPECT_EQ(journal.snapshot(), std::vector<std::string> { "echo" });
}

TEST_F(ScriptBoundary, StringsCrossWholeBothWays)
{
    // codes prints each code point of a string in hex, separated by spaces.
    script.run(R"js(
        const m = Host.modules.RNMacBoundaryProbe;
        const codes = (s) => Array.from(s, c => c.codePointAt(0).toString(16)).join(" ");
        (async () => {
            const sent = { "a\uD800b": "a\uD800b", "lone low \uDC00": "x\u0000y", "😀": "é😀" };
            const back = await m.echo(sent);
            for (const [k, v] of Object.entries(back)) console.log("script", codes(k), "=", codes(v));
            for (const kind of ["latin1", "nul", "truncated", "overlong", "surrogate", "emoji"]) {
                const r = await m.nativeText(kind);
                const key = Object.keys(r).find(k => k !== "value");
                console.log("native", kind, codes(r.value), key === r.value ? "same key" : "other key");
            }
        })();
    )js");
    // A lone surrogate in a key or a value comes back as fffd. A NUL and a character beyond the
    // basic plane pass unchanged.
    expectLine(script, "script 61 fffd 62 = 61 fffd 62");
    expectLine(script, "script 6c 6f 6e 65 20 6c 6f 77 20 fffd = 78 0 79");
    expectLine(script, "script 1f600 = e9 1f600");
    // Native text that is not well-formed UTF-8 arrives with fffd where the bad bytes were, and a
    // NUL inside native text is kept. In every kind the key is converted exactly as the value.
    expectLine(script, "native latin1 63 61 66 fffd 2e 74 78 74 same key");
    expectLine(script, "native nul 61 0 62 same key");
    expectLine(script, "native truncated 78 fffd same key");
    expectLine(script, "native overlong fffd fffd same key");
    expectLine(script, "native surrogate fffd fffd fffd same key");
    expectLine(script, "native emoji 1f600 same key");
}

TEST_F(ScriptBoundary, BadArgumentsToPlainMethodsThrowRealTypeErrors)
{
    // Each bad value throws a real TypeError at the call site, and count never runs for it.
    script.run(R"js(
        const m = Host.modules.RNMacBoundaryProbe;
        for (const bad of ["3", null, {}, () => 1, Array.from({ length: 50000 }, (_, i) => "é" + i)]) {
            try { m.count(bad); console.log("returned"); }
            catch (e) { console.log(e instanceof TypeError, e.constructor === TypeError, e.name, e.message); }
        }
        m.count(3);
        console.log("done");
    )js");
    expectLine(script, "done");
    auto lines = script.lines();
    // Five failures and done make six lines. The final call with 3 prints nothing.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "true true TypeError Argument 0 of RNMacBoundaryProbe.count must be a number, got \"3\"");
    EXPECT_EQ(lines[1], "true true TypeError Argument 0 of RNMacBoundaryProbe.count must be a number, got null");
    // A function cannot be passed at all, so it gets the cannot-be-passed message instead of the
    // type message.
    EXPECT_TRUE(lines[3].starts_with("true true TypeError Argument 0 of RNMacBoundaryProbe.count cannot be passed")) << lines[3];
    // A large argument is shown short in the message.
    EXPECT_TRUE(lines[4].starts_with("true true TypeError Argument 0 of RNMacBoundaryProbe.count must be a number, got [\"é0\",")) << lines[4];
    // The 50000-item array is cut short with an ellipsis, keeping the whole line under 400
    // characters.
    EXPECT_LT(lines[4].size(), 400u);
    EXPECT_TRUE(lines[4].ends_with("...")) << lines[4];
    // The plain call with 3 runs later on the method queue, so the test waits for its single
    // entry.
    ASSERT_TRUE(platform::testing::runMainUntil([] { return journal.snapshot().size() == 1; }));
    EXPECT_EQ(journal.snapshot(), std::vector<std::string> { "count" });
}

// Missing and undefined both give 0, and -0 counts as 0. Numbers that are out of range,
// fractional, infinite or NaN give 1. 2 ** 32 + 3 also gives 1 and does not wrap to 3.
TEST(ScriptQuit, StatusOutsideZeroTo255OrNotWholeEndsWithOneAndSaysWhy)
{
    // Only a number is a status: nothing is converted to one. `shown` is how the message
    // shows what was passed.
    struct Case {
        const char* argument;
        int status;
        // Left null for cases that end with a status other than 1, where nothing is printed.
        const char* shown = nullptr;
    } cases[] = {
        { "", 0 }, { "undefined", 0 }, { "0", 0 }, { "-0", 0 }, { "3", 3 }, { "255", 255 },
        { "256", 1, "256" }, { "-1", 1, "-1" }, { "2.5", 1, "2.5" }, { "1e10", 1, "10000000000" },
        { "2 ** 31", 1, "2147483648" }, { "2 ** 32 + 3", 1, "4294967299" }, { "Infinity", 1, "Infinity" },
        { "-Infinity", 1, "-Infinity" }, { "NaN", 1, "NaN" }, { "'three'", 1, "\"three\"" }, { "'7'", 1, "\"7\"" },
        { "'3'", 1, "\"3\"" }, { "''", 1, "\"\"" }, { "null", 1, "null" }, { "false", 1, "false" }, { "true", 1, "true" },
        { "[]", 1, "[]" }, { "[7]", 1, "[7]" }, { "10n", 1, "10n" }, { "{}", 1, "{}" }, { "new Number(3)", 1, "3" },
        { "Symbol('s')", 1, "a symbol" }, { "{ valueOf() { return 3; } }", 1, "{}" },
    };
    for (auto& c : cases) {
        ScriptHarness script;
        script.run(std::string("Host.quit(") + c.argument + ");");
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return script.quitCode().has_value(); })) << c.argument;
        EXPECT_EQ(script.quitCode(), c.status) << c.argument;
        auto lines = script.lines();
        // A refused status prints exactly one line, which names the argument as shown.
        if (c.status == 1) {
            ASSERT_EQ(lines.size(), 1u) << c.argument;
            EXPECT_EQ(lines[0], std::string("Host.quit(") + c.shown + "): an exit status is a whole number from 0 to 255; "
                    "the application ends with status 1") << c.argument;
        } else {
            // An accepted status prints nothing.
            EXPECT_TRUE(lines.empty()) << c.argument;
        }
    }
}

TEST_F(ScriptBoundary, NothingReachesAModuleOnceShutdownBegins)
{
    // Every zero-delay tick calls a plain method, adds and removes a listener and makes a promise
    // call, so calls keep coming while shutdown runs.
    script.run(R"js(
        const m = Host.modules.RNMacBoundaryProbe;
        Host.addListener("RNMacBoundaryProbe", "tick", () => {});
        let reported = false;
        setInterval(() => {
            m.count(1);
            const sub = Host.addListener("RNMacBoundaryProbe", "tick", () => {});
            sub.remove();
            m.echo(1).catch(e => {
                if (e.code === "HOST_SHUTDOWN" && !reported) { reported = true; console.log("HOST_SHUTDOWN", e.message); }
            });
        }, 0);
        console.log("running");
    )js");
    expectLine(script, "running");
    // More than three entries means the interval has reached the module several times.
    ASSERT_TRUE(platform::testing::runMainUntil([] { return journal.snapshot().size() > 3; }));
    {
        std::lock_guard lock(journal.mutex);
        // The hook of shutdown waits until the script has met the shut door at least once.
        journal.holdLastHookUntil = [this] {
            for (auto& line : script.lines())
                if (line.starts_with("HOST_SHUTDOWN"))
                    return true;
            return false;
        };
    }
    script.shutdown();
    // Once shutdown returns, the journal ends with last: no module call or hook was recorded after
    // the shutdown hook.
    auto entries = journal.snapshot();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "last");
    auto lines = script.lines();
    // A promise call refused during shutdown carries HOST_SHUTDOWN and this message.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HOST_SHUTDOWN The host is shutting down"), lines.end());
}
