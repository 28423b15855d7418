// The installed application: `cmake --install` of this build into temporary prefixes (one
// with characters the desktop entry must quote, one staged with DESTDIR as packagers do
// and then moved into place), the desktop entry checked with desktop-file-validate, and
// the program started through the entry with a velmarin:// URL, as a launcher or the URL
// handler starts it.
#include "platform/testing/RunLoopTesting.h"
#include "support/TemporaryFolder.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>

using velmarin::testing::runCommand;
using velmarin::testing::TemporaryFolder;

namespace {

constexpr const char* EntryPath = "/share/applications/org.velmarin.Velmarin.desktop";
constexpr const char* LaunchUrl = "velmarin://installed/check";
// Quits with 7 when it was handed the URL it was launched with.
constexpr const char* CheckingScript = R"js(
    Host.registerApplication('Velmarin', async () => {
        const url = await Host.urls.getLaunchURL();
        console.log('launched with', url);
        Host.quit(url === 'velmarin://installed/check' ? 7 : 3);
    });
)js";

std::string shellQuoted(const std::string& text)
{
    char* quotedText = g_shell_quote(text.c_str());
    std::string result = quotedText;
    g_free(quotedText);
    return result;
}

// Starts the entry's program with `url` and waits for it; its exit status, or none.
std::optional<int> launchThroughEntry(const std::string& entry, const std::string& url)
{
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) {
        ADD_FAILURE() << "GIO does not read " << entry;
        return std::nullopt;
    }
    GAppLaunchContext* context = g_app_launch_context_new();
    // Headless: the program runs its script and quits without a window.
    g_app_launch_context_unsetenv(context, "DISPLAY");
    g_app_launch_context_unsetenv(context, "WAYLAND_DISPLAY");
    GList uris { const_cast<char*>(url.c_str()), nullptr, nullptr };
    GPid pid = 0;
    GError* error = nullptr;
    bool launched = g_desktop_app_info_launch_uris_as_manager(info, &uris, context, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
        nullptr, [](GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }, &pid, &error);
    g_object_unref(context);
    g_object_unref(info);
    if (!launched || pid == 0) {
        ADD_FAILURE() << "launch failed: " << (error ? error->message : "no process");
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<int> status;
    g_child_watch_add(pid, [](GPid, gint waitStatus, gpointer data) {
        *static_cast<std::optional<int>*>(data) = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }, &status);
    platform::testing::runMainUntil([&] { return status.has_value(); }, std::chrono::seconds(60));
    if (!status)
        kill(pid, SIGKILL);
    g_spawn_close_pid(pid);
    return status;
}

struct InstallCase {
    const char* name;
    const char* prefixName; // under the temporary folder
    bool staged; // installed under DESTDIR, then moved to the prefix
};

class Installed : public ::testing::TestWithParam<InstallCase> { };

TEST_P(Installed, TheDesktopEntryIsValidAndStartsTheInstalledProgramWithTheUrl)
{
    auto& c = GetParam();
    TemporaryFolder folder;
    std::string prefix = folder.file(c.prefixName);
    std::string stage = folder.file("stage");
    std::string environment = c.staged ? "DESTDIR=" + shellQuoted(stage) + " " : "";
    std::string output;
    int installed = runCommand(environment + shellQuoted(CMAKE_COMMAND) + " --install " + shellQuoted(VELMARIN_BUILD_DIR)
            + " --prefix " + shellQuoted(prefix) + " 2>&1",
        &output);
    ASSERT_EQ(installed, 0) << output;
    if (c.staged) {
        EXPECT_FALSE(g_file_test((prefix + EntryPath).c_str(), G_FILE_TEST_EXISTS)) << "DESTDIR ignored";
        ASSERT_EQ(runCommand("mv " + shellQuoted(stage + prefix) + " " + shellQuoted(prefix)), 0);
    }
    std::string entry = prefix + EntryPath;
    ASSERT_TRUE(g_file_test(entry.c_str(), G_FILE_TEST_EXISTS)) << output;

    std::string complaints;
    EXPECT_EQ(runCommand("desktop-file-validate " + shellQuoted(entry) + " 2>&1", &complaints), 0) << complaints;
    EXPECT_EQ(complaints, "");

    std::ofstream(prefix + "/lib/velmarin/Resources/main.jsbundle") << CheckingScript;
    EXPECT_EQ(launchThroughEntry(entry, LaunchUrl), 7) << "the installed program did not run with the URL";
}

INSTANTIATE_TEST_SUITE_P(Prefixes, Installed,
    ::testing::Values(InstallCase { "plainPrefix", "prefix", false },
        InstallCase { "prefixTheEntryMustQuote", "my apps $HOME \"quoted\"", false },
        InstallCase { "stagedWithDestdir", "usr", true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
