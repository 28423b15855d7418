// ApplicationMain in a child process on a bundle made by the test, without a display:
// the order of the delegate's calls, which arguments become get-URL events, the exit
// status from terminate, and the failures for a bundle without a usable delegate class.
#include "ApplicationMainFixture.h"

#include <gtest/gtest.h>

using velmarin::testing::ApplicationMainFixture;
using velmarin::testing::planName;

namespace {

// The lines the helper's delegate logs for each call: a prefix, then the notification's name.
const std::string WillFinish = "will-finish ApplicationWillFinishLaunchingNotification";
const std::string DidFinish = "did-finish ApplicationDidFinishLaunchingNotification";
const std::string WillTerminate = "will-terminate ApplicationWillTerminateNotification";

class ApplicationMainHeadless : public ApplicationMainFixture {
protected:
    // std::nullopt removes the variable from the child's inherited environment, so the helper
    // starts with neither DISPLAY nor WAYLAND_DISPLAY.
    velmarin::testing::Environment headless() const
    {
        return { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } };
    }
};

TEST_F(ApplicationMainHeadless, UrlArgumentsOfDeclaredSchemesBecomeEventsBetweenTheLaunchCalls)
{
    writeInfo("[Application]\nName=Velmarin\nDelegateClass=TestDelegate\nURLSchemes=velmarin;X-Other\n");
    auto run = runHelper({ "velmarin://open/a", "--unknown-flag", "VELMARIN://Open?b=1", "mailto:someone@example.org",
                             "x-other:thing", "velmarin", "velmarin://bad url", "/tmp/velmarin:file" },
        "later:7", headless());
    // ASSERT stops here when the status differs, printing the helper's stderr rather than a log
    // comparison that would then mean little.
    ASSERT_EQ(run.status, 7) << run.errors;
    // The events come in argument order, after WillFinish and before DidFinish.
    EXPECT_EQ(run.log,
        (std::vector<std::string> { WillFinish, "url velmarin://open/a", "url VELMARIN://Open?b=1", "url x-other:thing",
            DidFinish, WillTerminate }));
}

// The plan given to the helper, the exit status it must return, and the exact log expected.
struct TerminationCase {
    const char* plan;
    int status;
    std::vector<std::string> log;
};

class ApplicationMainTermination : public ApplicationMainHeadless, public ::testing::WithParamInterface<TerminationCase> { };

TEST_P(ApplicationMainTermination, ReturnsTheStatusAndSkipsTheRestOfLaunching)
{
    writeInfo("[Application]\nName=Velmarin\nDelegateClass=TestDelegate\nURLSchemes=velmarin\n");
    auto run = runHelper({ "velmarin://x" }, GetParam().plan, headless());
    ASSERT_EQ(run.status, GetParam().status) << run.errors;
    EXPECT_EQ(run.log, GetParam().log);
}

// In each case WillTerminate is still logged; "in-will-finish:3" stops before the URL event, and
// "after-urls:1:9" stops at it, so DidFinish never appears.
INSTANTIATE_TEST_SUITE_P(WhenTerminateIsCalled, ApplicationMainTermination,
    ::testing::Values(TerminationCase { "in-will-finish:3", 3, { WillFinish, WillTerminate } },
        TerminationCase { "after-urls:1:9", 9, { WillFinish, "url velmarin://x", WillTerminate } },
        TerminationCase { "in-did-finish:0", 0, { WillFinish, "url velmarin://x", DidFinish, WillTerminate } },
        // From the main queue: the run loop drains it.
        TerminationCase { "later:42", 42, { WillFinish, "url velmarin://x", DidFinish, WillTerminate } }),
    [](const auto& info) { return planName(info.param.plan); });

struct BadBundleCase {
    const char* name;
    // std::nullopt means no Info.ini is written to the bundle at all.
    std::optional<std::string> info;
    std::string message;
};

class ApplicationMainBadBundle : public ApplicationMainHeadless, public ::testing::WithParamInterface<BadBundleCase> { };

TEST_P(ApplicationMainBadBundle, FailsClearlyWithStatusOne)
{
    if (GetParam().info)
        writeInfo(*GetParam().info);
    // "later:0" would exit with 0 if a delegate ever ran, so status 1 can only come from the
    // failure itself.
    auto run = runHelper({ "velmarin://x" }, "later:0", headless());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
    // An empty log shows no delegate method was called.
    EXPECT_TRUE(run.log.empty());
}

INSTANTIATE_TEST_SUITE_P(WithoutADelegate, ApplicationMainBadBundle,
    ::testing::Values(BadBundleCase { "NoInfo", std::nullopt, "names no DelegateClass" },
        BadBundleCase { "NoDelegateClass", "[Application]\nName=Velmarin\nURLSchemes=velmarin\n", "names no DelegateClass" },
        BadBundleCase { "UnknownDelegateClass", "[Application]\nName=Velmarin\nDelegateClass=NoSuchDelegate\n",
            "delegate class \"NoSuchDelegate\"" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
