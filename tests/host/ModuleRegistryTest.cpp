/*
 * Checks the module registry through a probe module that is registered at load by
 * HOST_EXPORT_MODULE. The registry finds the probe by name, and its methods appear in the order
 * describe declares them. prepare either converts script arguments to the method's parameter types
 * or returns an error naming the argument that failed. A recording promise shows that only the
 * first settlement counts and that any later one adds to the defect count.
 */
#include "host/EventEmitter.h"
#include "host/Module.h"
#include "host/testing/RecordingPromise.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

class RNMacRegistryProbe : public host::Module {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacRegistryProbe>& module)
    {
        // Declaration order fixes the method indices: echo is 0, mixed is 1 and poke is 2, which
        // the first test reads back.
        module.promise("echo", &RNMacRegistryProbe::echo);
        module.promise("mixed", &RNMacRegistryProbe::mixed);
        module.plain("poke", &RNMacRegistryProbe::poke);
    }
    void echo(Value v, host::Resolve resolve, host::Reject) { resolve(v); }
    // The Resolve and Reject parameters are not counted in arity, so the registry reports 3 for
    // this five-parameter method.
    void mixed(std::optional<std::string> s, double n, Dictionary d, host::Resolve resolve, host::Reject)
    {
        resolve(Dictionary { { "s", s ? Value(*s) : Value() }, { "n", n }, { "d", d } });
    }
    void poke(std::string what) { poked = what; }
    std::string poked;
};
HOST_EXPORT_MODULE(RNMacRegistryProbe)

} // namespace

TEST(ModuleRegistry, RegistersAtLoadWithMethodsInOrder)
{
    auto* info = host::ModuleRegistry::shared().find("RNMacRegistryProbe");
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->needsMainThreadSetup);
    ASSERT_EQ(info->methods.size(), 3u);
    EXPECT_EQ(info->methods[1].name, "mixed");
    EXPECT_EQ(info->methods[1].arity, 3u);
    EXPECT_EQ(info->methods[2].kind, host::MethodKind::Plain);
}

TEST(ModuleRegistry, ConvertsArgumentsOrNamesTheOneThatFails)
{
    auto* info = host::ModuleRegistry::shared().find("RNMacRegistryProbe");
    auto module = info->factory();
    host::testing::RecordingPromise promise;
    // nullptr maps to the empty optional, which mixed turns into a null value in the resolved
    // dictionary.
    auto call = info->method("mixed")->prepare({ nullptr, 2.5, Dictionary { { "k", 1 } } });
    ASSERT_TRUE(call.has_value());
    // The prepared call receives the resolve and reject pair by address and settles the recording
    // promise through it.
    std::pair pair { promise.resolve(), promise.reject() };
    (*call)(*module, &pair);
    EXPECT_EQ(promise.value(), Value(Dictionary { { "s", nullptr }, { "n", 2.5 }, { "d", Dictionary { { "k", 1 } } } }));

    // The string "2.5" is not coerced to a number. The error counts arguments from zero, names
    // argument 1 and shows the value quoted.
    auto bad = info->method("mixed")->prepare({ "x", "2.5", Dictionary {} });
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Argument 1 of RNMacRegistryProbe.mixed must be a number, got \"2.5\"");
    EXPECT_FALSE(info->method("mixed")->prepare({ "x", 1 }).has_value()); // missing dictionary
}

TEST(Promise, SettlesOnceAndCountsTheSecondAsDefect)
{
    host::testing::RecordingPromise promise;
    long before = host::promiseDefectCount();
    // Reject settles first, so the resolve after it is the second settlement. The defect count
    // rises by exactly one, and no value is kept.
    promise.reject()("CODE", "message", Error { "Domain", 7, "described" });
    promise.resolve()(1);
    EXPECT_EQ(host::promiseDefectCount(), before + 1);
    ASSERT_TRUE(promise.rejection());
    EXPECT_EQ(promise.rejection()->code, "CODE");
    EXPECT_EQ(promise.rejection()->error->code, 7);
    EXPECT_FALSE(promise.value());
}
