// Engine values that native code holds while the script runs or the collector works:
// arguments whose getters reach modules for the first time, results built while
// collections run, settlements whose errors run the script's setters, keys and texts at
// the edges of what converts.
#include "host/Module.h"
#include "host/testing/ScriptHarness.h"

#include <gtest/gtest.h>

using namespace platform;
using host::testing::ScriptHarness;

namespace {

// A module whose methods take or return engine values so scripts can push conversions to their
// edges; it needs no setup on the main thread.
class RNMacEngineValuesProbe : public host::Module {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacEngineValuesProbe>& module)
    {
        // Methods registered with promise take Resolve and Reject last and give the script a
        // promise; take is registered plain and returns nothing.
        module.promise("echo", &RNMacEngineValuesProbe::echo)
            .promise("items", &RNMacEngineValuesProbe::items)
            .promise("fail", &RNMacEngineValuesProbe::fail)
            .promise("textBytes", &RNMacEngineValuesProbe::textBytes)
            .promise("emptyKeys", &RNMacEngineValuesProbe::emptyKeys)
            .plain("take", &RNMacEngineValuesProbe::take);
    }

    // Hands the converted argument straight back, so a round trip shows what conversion kept.
    void echo(Value v, host::Resolve resolve, host::Reject) { resolve(v); }
    // Dictionaries with long texts: making them allocates enough to start collections.
    void items(double count, host::Resolve resolve, host::Reject)
    {
        // With count 20000, each item holds two 2048-character texts, 20000 x 2 x 2048 =
        // 81,920,000 characters in all, so building and converting the list spans collections.
        std::string padding(2048, 'p');
        Array list;
        for (int i = 0; i < static_cast<int>(count); ++i)
            list.push_back(Dictionary { { "name", "item " + std::to_string(i) }, { "padding", padding },
                { "inner", Array { Value(static_cast<double>(i)), Value(padding) } } });
        resolve(Value(std::move(list)));
    }
    // Rejects with the code as both the code and the native error's third field, which the
    // settlement test reads back as nativeError.description.
    void fail(std::string code, host::Resolve, host::Reject reject) { reject(code, "failed " + code, Error { "Probe", 7, code }); }
    // Resolves with the byte length of the converted text, which the bound test compares against
    // 64 MiB.
    void textBytes(std::string text, host::Resolve resolve, host::Reject) { resolve(static_cast<double>(text.size())); }
    void emptyKeys(host::Resolve resolve, host::Reject)
    {
        // Empty keys at every depth: the top level, a nested dictionary, and a dictionary inside
        // an array.
        resolve(Dictionary { { "", 1.0 }, { "nested", Dictionary { { "", "" }, { "list", Array { Dictionary { { "", true } } } } } } });
    }
    // A plain call whose argument is converted and dropped, so its getter runs with no promise to
    // await.
    void take(Value) { }
};
HOST_EXPORT_MODULE(RNMacEngineValuesProbe)

class EngineValues : public ::testing::Test {
protected:
    // Waits up to the deadline for an exact output line; on failure it also prints any fatal
    // script error the harness reports.
    void expectLine(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(60))
    {
        EXPECT_TRUE(script.waitForLine(line, deadline)) << "waiting for: " << line
                                                        << "\nfatal: " << script.fatalError().value_or("none");
    }
    ScriptHarness script;
};

} // namespace

TEST_F(EngineValues, ArgumentGetterThatReachesModulesForTheFirstTime)
{
    // Each call's argument reaches a module the script has not reached before, which adds
    // that module's methods to the host's table while the call converts its arguments.
    script.run(R"js(
        const m = Host.modules.RNMacEngineValuesProbe;
        const others = Object.keys(Host.modules).filter(name => name !== "RNMacEngineValuesProbe");
        const reaching = (name) => ({ get anything() { Host.modules[name]; collectGarbage(); return name; } });
        (async () => {
            const answers = [];
            for (const [i, name] of others.entries()) {
                if (i % 2) {
                    m.take(reaching(name));
                    answers.push(name);
                } else {
                    answers.push((await m.echo(reaching(name))).anything);
                }
            }
            console.log(answers.join(",") === others.join(",") ? "all answered" : "wrong: " + answers.join(","));
        })();
    )js");
    // Answers are compared in order: odd positions record the name through take, even positions
    // read it back through echo, so a getter run for the wrong call shows up as a mismatch.
    expectLine("all answered");
}

TEST_F(EngineValues, ArrayResultsBuiltWhileCollectionsRunKeepEveryItem)
{
    script.run(R"js(
        const m = Host.modules.RNMacEngineValuesProbe;
        (async () => {
            for (const count of [1000, 20000]) {
                const list = await m.items(count);
                let wrong = 0;
                list.forEach((item, i) => {
                    if (item.name !== "item " + i || item.padding.length !== 2048 || item.inner[0] !== i || item.inner[1].length !== 2048)
                        ++wrong;
                });
                console.log(count, "items", list.length, "wrong", wrong);
            }
        })();
    )js");
    // The 1000-item list comes first, then 20000, the larger one building enough to start
    // collections while the result is made.
    expectLine("1000 items 1000 wrong 0");
    expectLine("20000 items 20000 wrong 0");
}

TEST_F(EngineValues, EmptyKeysReachTheScript)
{
    script.run(R"js(
        Host.modules.RNMacEngineValuesProbe.emptyKeys().then(v => console.log(JSON.stringify(v)));
        Host.modules.RNMacEngineValuesProbe.echo({ "": [""] }).then(v => console.log(JSON.stringify(v)));
    )js");
    // Empty keys must survive conversion at each depth, including inside an array element.
    expectLine(R"({"":1,"nested":{"":"","list":[{"":true}]}})");
    // An empty key holding an array with an empty string must round-trip unchanged.
    expectLine(R"({"":[""]})");
}

TEST_F(EngineValues, SettlementsKeepTheirValuesWhileTheScriptsSettersCollect)
{
    // Every rejection sets "code" on a new error, which runs this setter; it allocates and
    // collects while the rest of the batch waits to be settled.
    script.run(R"js(
        const m = Host.modules.RNMacEngineValuesProbe;
        Object.defineProperty(Error.prototype, "code", {
            configurable: true,
            set(value) {
                const garbage = [];
                for (let i = 0; i < 200; ++i) garbage.push({ i, text: "g".repeat(64) + i });
                collectGarbage();
                Object.defineProperty(this, "code", { value, enumerable: true });
            },
        });
        (async () => {
            const calls = [];
            for (let i = 0; i < 300; ++i)
                calls.push(i % 3 ? m.fail("C" + i).catch(e => e) : m.echo({ i }));
            const outcomes = await Promise.all(calls);
            let wrong = 0;
            outcomes.forEach((o, i) => {
                const right = i % 3 ? o instanceof Error && o.code === "C" + i && o.message === "failed C" + i
                        && o.nativeError.description === "C" + i
                    : o.i === i;
                if (!right) ++wrong;
            });
            console.log("settled", outcomes.length, "wrong", wrong);
        })();
    )js");
    // Of the 300 calls, the 200 with i % 3 nonzero reject through the setter and the other 100
    // echo; each must keep its own value.
    expectLine("settled 300 wrong 0");
}

TEST_F(EngineValues, TextBoundCountsTheBytesTheTextTakes)
{
    // The bound is 64 MiB of UTF-8: one byte per ASCII unit, two for "é", three for a lone
    // surrogate (which arrives as U+FFFD).
    script.run(R"js(
        const m = Host.modules.RNMacEngineValuesProbe;
        const bound = 64 * 1024 * 1024;
        const cases = [
            ["ascii at the bound", () => "x".repeat(bound)],
            ["ascii past the bound", () => "x".repeat(bound + 1)],
            ["two-byte at the bound", () => "é".repeat(bound / 2)],
            ["two-byte past the bound", () => "é".repeat(bound / 2) + "x"],
            ["lone surrogates under the bound", () => "\uD800".repeat(Math.floor(bound / 3))],
            ["lone surrogates past the bound", () => "\uD800".repeat(Math.floor(bound / 3) + 1)],
        ];
        (async () => {
            for (const [name, make] of cases) {
                try { console.log(name, await m.textBytes(make())); } catch (e) { console.log(name, e.code, e.message); }
            }
            console.log("done");
        })();
    )js");
    // The six cases build and convert texts up to 64 MiB, so this waits longer than the default 60
    // s.
    expectLine("done", std::chrono::seconds(120));
    // The refusal reports the bound in bytes: 64 x 1024 x 1024 = 67108864.
    std::string refused = " INVALID_ARGUMENT Argument 0 of RNMacEngineValuesProbe.textBytes cannot be passed to native code: "
                          "its strings are longer than 67108864 bytes in all";
    auto lines = script.lines();
    // Worked: bound / 2 = 33554432 copies of "é" at 2 bytes each are exactly the bound, and one
    // "x" more is over; floor(bound / 3) = 22369621 lone surrogates at 3 bytes are 67108863 bytes,
    // one under, and one more gives 67108866, over.
    std::vector<std::string> expected = {
        "ascii at the bound 67108864",
        "ascii past the bound" + refused,
        "two-byte at the bound 67108864",
        "two-byte past the bound" + refused,
        "lone surrogates under the bound 67108863",
        "lone surrogates past the bound" + refused,
        "done",
    };
    // Compares the whole output in order, so no extra line may appear between the cases.
    EXPECT_EQ(lines, expected);
}
