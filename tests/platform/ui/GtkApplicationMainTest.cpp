// ApplicationMain with a display: one running instance per session bus, to which a
// later launch hands its arguments (over a private bus from GTestDBus); without a bus,
// each launch runs on its own; closing the last window ends the application.
#include "ApplicationMainFixture.h"
#include "DisplayRequirement.h"

#include "platform/glib/GUniquePtr.h"

#include <algorithm>
#include <gio/gio.h>
#include <string_view>

using velmarin::testing::ApplicationMainFixture;
using velmarin::testing::planName;

namespace {

const std::string WillFinish = "will-finish ApplicationWillFinishLaunchingNotification";
const std::string DidFinish = "did-finish ApplicationDidFinishLaunchingNotification";
const std::string WillTerminate = "will-terminate ApplicationWillTerminateNotification";

// A dbus-daemon of the test's own (GTestDBus). GTestDBus clears DISPLAY and other
// session variables when it starts and stops; they are put back so that the helpers and
// later tests still find the display.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        for (const char* name : Saved) {
            const char* value = getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        g_test_dbus_up(bus_.get());
        restore({ "DISPLAY", "XDG_RUNTIME_DIR" });
    }
    ~PrivateSessionBus()
    {
        g_test_dbus_down(bus_.get());
        restore({ "DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE" });
    }
    std::string address() const { return g_test_dbus_get_bus_address(bus_.get()); }

private:
    static constexpr const char* Saved[] = { "DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS",
        "DBUS_STARTER_BUS_TYPE" };

    void restore(std::initializer_list<std::string_view> names)
    {
        for (size_t i = 0; i < std::size(Saved); ++i) {
            if (std::find(names.begin(), names.end(), Saved[i]) == names.end())
                continue;
            if (saved_[i])
                setenv(Saved[i], saved_[i]->c_str(), 1);
            else
                unsetenv(Saved[i]);
        }
    }

    platform::GObjectPtr<GTestDBus> bus_ { g_test_dbus_new(G_TEST_DBUS_NONE) };
    std::vector<std::optional<std::string>> saved_;
};

class GtkApplicationMain : public ApplicationMainFixture {
protected:
    void SetUp() override
    {
        writeInfo("[Application]\nName=Velmarin\nDelegateClass=TestDelegate\nURLSchemes=velmarin\n");
    }
};

TEST_F(GtkApplicationMain, ASecondLaunchHandsItsUrlsToTheRunningInstanceAndExitsZero)
{
    VELMARIN_REQUIRE_DISPLAY();
    // On a bus of its own, the application id of the bundle's name is the test's alone.
    PrivateSessionBus bus;
    velmarin::testing::Environment environment {
        { "DBUS_SESSION_BUS_ADDRESS", bus.address() },
    };
    auto first = startHelper("first", { "velmarin://first" }, "after-urls:2:5", environment);
    ASSERT_TRUE(platform::testing::runMainUntil([&] {
        return first->hasExited() || velmarin::testing::readFile(folder() + "/first.log").find("did-finish") != std::string::npos;
    }));
    ASSERT_FALSE(first->hasExited()) << velmarin::testing::readFile(folder() + "/first.err");

    auto second = startHelper("second", { "velmarin://second", "--ignored", "mailto:a@example.org" }, "later:9", environment);
    auto secondRun = resultOf("second", *second);
    EXPECT_EQ(secondRun.status, 0) << secondRun.errors;
    EXPECT_TRUE(secondRun.log.empty());

    auto firstRun = resultOf("first", *first);
    EXPECT_EQ(firstRun.status, 5) << firstRun.errors;
    EXPECT_EQ(firstRun.log, (std::vector<std::string> { WillFinish, "url velmarin://first", DidFinish, "url velmarin://second", WillTerminate }));
}

struct OwnRunCase {
    const char* plan;
    int status;
};

class GtkApplicationMainWithoutBus : public GtkApplicationMain, public ::testing::WithParamInterface<OwnRunCase> { };

TEST_P(GtkApplicationMainWithoutBus, RunsOnItsOwnUntilItEnds)
{
    VELMARIN_REQUIRE_DISPLAY();
    velmarin::testing::Environment environment {
        { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder() + "/no-bus" },
    };
    auto run = runHelper({ "velmarin://alone" }, GetParam().plan, environment);
    EXPECT_EQ(run.status, GetParam().status) << run.errors;
    EXPECT_EQ(run.log, (std::vector<std::string> { WillFinish, "url velmarin://alone", DidFinish, WillTerminate }));
}

INSTANTIATE_TEST_SUITE_P(EndedBy, GtkApplicationMainWithoutBus,
    ::testing::Values(OwnRunCase { "later:4", 4 },
        // Closing the last window ends an application that has a display, with status 0.
        OwnRunCase { "close-window", 0 }),
    [](const auto& info) { return planName(info.param.plan); });

} // namespace
