// The application binary run on small script bundles made in temporary folders.
#include "support/TemporaryBundle.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <string>

using velmarin::testing::TemporaryBundle;

namespace {

// Exit status and the combined stdout and stderr of one run.
struct Result {
    int status;
    std::string output;
};

// A temporary copy of the application with the test's Info.ini and, when given, a script; a null
// script leaves main.jsbundle out, which the missing-script case relies on.
class Bundle {
public:
    explicit Bundle(const std::string* script)
    {
        bundle.writeResource("Info.ini", velmarin::testing::ApplicationInfo);
        if (script)
            bundle.writeResource("main.jsbundle", *script);
    }
    // Runs the application on this bundle; `environment` prefixes the command.
    Result run(const std::string& arguments, const std::string& environment = "env -u DISPLAY -u WAYLAND_DISPLAY") const
    {
        Result result;
        // timeout 60 ends a hung run so the test fails instead of hanging; stderr is merged so
        // error messages land in output. Arguments are passed to the shell unquoted, so callers
        // quote any that need it.
        std::string command = environment + " timeout 60 '" + bundle.executable() + "' " + arguments + " 2>&1";
        result.status = velmarin::testing::runCommand(command, &result.output);
        return result;
    }
    TemporaryBundle bundle { VELMARIN_EXECUTABLE };
};

} // namespace

TEST(AppProcess, RunsTheScriptUnderTheApplicationNameWithTheLaunchUrl)
{
    std::string script = R"js(
        Host.registerApplication('Velmarin', async (properties) => {
            console.log('properties', JSON.stringify(properties));
            console.log('headless', Host.headless);
            console.log('launch', await Host.urls.getLaunchURL());
            Host.quit(0);
        });
    )js";
    Bundle bundle(&script);
    auto result = bundle.run("--some-flag other://ignored 'velmarin://open/item?id=7' velmarin://second");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("properties {}"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("headless true"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("launch velmarin://open/item?id=7\n"), std::string::npos) << result.output;
}

TEST(AppProcess, QuitStatusIsTheProcessStatus)
{
    std::string script = "Host.registerApplication('Velmarin', () => Host.quit(5));";
    Bundle bundle(&script);
    // The status passed to Host.quit becomes the process exit status.
    EXPECT_EQ(bundle.run("").status, 5);
}

TEST(AppProcess, FailuresAreReportedClearlyWithNonZeroStatus)
{
    struct Case {
        const char* name;
        std::optional<std::string> script;
        const char* message;
    } cases[] = {
        { "missing script", std::nullopt, "Resources/main.jsbundle is missing" },
        { "unregistered name", std::string("Host.registerApplication('Other', () => {});"), "Application \"Velmarin\" has not been registered" },
        { "uncaught error", std::string("function inner() { null.x; }\nHost.registerApplication('Velmarin', () => setTimeout(inner, 0));"), "TypeError" },
        { "syntax error", std::string("Host.registerApplication('Velmarin', () => {"), "SyntaxError" },
    };
    for (auto& c : cases) {
        // Each case gets a fresh bundle; a case without a script passes null so main.jsbundle is
        // never written.
        Bundle bundle(c.script ? &*c.script : nullptr);
        auto result = bundle.run("");
        EXPECT_NE(result.status, 0) << c.name;
        // 139 is the shell's status for a process ended by signal 11 (128 + 11), which tells a
        // crash apart from a reported failure.
        EXPECT_NE(result.status, 139) << c.name << " crashed";
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
    }
}

TEST(AppProcess, SecondLaunchHandsItsUrlToTheRunningInstance)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (CI runs the tests under Xvfb)";
    // A private session bus of the test's own, started by the daemon itself.
    std::string daemon;
    // With --print-address=1 and --print-pid=1 the daemon writes its address on the first line and
    // its pid on the second, which the parsing below relies on.
    ASSERT_EQ(velmarin::testing::runCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1", &daemon), 0);
    std::string address = daemon.substr(0, daemon.find('\n'));
    std::string pid = daemon.substr(daemon.find('\n') + 1);
    pid = pid.substr(0, pid.find('\n'));
    // Both instances are given this address, so they share the private bus and the second can
    // reach the first.
    std::string environment = "DBUS_SESSION_BUS_ADDRESS='" + address + "'";
    std::string script = R"js(
        Host.registerApplication('Velmarin', async () => {
            console.log('launch', await Host.urls.getLaunchURL());
            Host.urls.addListener(url => { console.log('event', url); Host.quit(0); });
            console.log('listening');
        });
    )js";
    Bundle bundle(&script);
    std::string log = bundle.bundle.path() + "/first.log";
    // The first instance runs in the background and logs to a file; nothing of it may
    // hold the pipe open, or starting it would wait for its end.
    std::string first = "(" + environment + " timeout 60 '" + bundle.bundle.executable() + "' velmarin://first > '" + log
        + "' 2>&1; echo status $? >> '" + log + "') > /dev/null 2>&1 &";
    // The subshell appends "status N" to the log once the first instance exits, which the second
    // wait loop looks for.
    ASSERT_EQ(velmarin::testing::runCommand(first), 0);
    std::string contents;
    // Polls the log for up to 600 x 50 ms = 30 s until the first instance reports it is listening.
    for (int i = 0; i < 600 && contents.find("listening") == std::string::npos; ++i) {
        g_usleep(50000); // waiting on another process: there is no loop to pump
        contents.clear();
        velmarin::testing::runCommand("cat '" + log + "'", &contents);
    }
    ASSERT_NE(contents.find("listening"), std::string::npos) << contents;
    // The second instance must exit 0 after handing its URL over to the first.
    auto second = bundle.run("velmarin://second", environment);
    EXPECT_EQ(second.status, 0) << second.output;
    // Waits up to another 30 s for the first instance to quit after receiving the event, which
    // writes the status line.
    for (int i = 0; i < 600 && contents.find("status") == std::string::npos; ++i) {
        g_usleep(50000);
        contents.clear();
        velmarin::testing::runCommand("cat '" + log + "'", &contents);
    }
    EXPECT_NE(contents.find("launch velmarin://first"), std::string::npos) << contents;
    EXPECT_NE(contents.find("event velmarin://second"), std::string::npos) << contents;
    EXPECT_NE(contents.find("status 0"), std::string::npos) << contents;
    // Stops the private bus daemon; the application instances end by themselves or through their
    // timeout.
    velmarin::testing::runCommand("kill " + pid);
}

TEST(AppProcess, DefaultBundleRunsItsDemonstrationsHeadlessAndEnds)
{
    std::string output;
    // The built executable with its own default bundle, run headless with 120 s because it runs
    // every demonstration.
    int status = velmarin::testing::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 " VELMARIN_EXECUTABLE " 2>&1", &output);
    EXPECT_EQ(status, 0) << output;
    // The modules line must list these four modules in exactly this order.
    EXPECT_NE(output.find("modules: RNMacAudio, RNMacNotifications, RNMacDocumentPicker, RNMacImageThumb"), std::string::npos) << output;
    EXPECT_NE(output.find("demonstrations finished"), std::string::npos) << output;
}
