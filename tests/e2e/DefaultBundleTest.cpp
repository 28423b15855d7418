// The default bundle on a machine without a sound server and without a session bus: the
// demonstrations that need them say they are skipped and why, the others run, and the
// application ends with status 0.
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <string>

TEST(DefaultBundle, SaysWhatItSkipsForWantOfASoundServerOrABus)
{
    velmarin::testing::TemporaryFolder folder;
    std::string output;
    int status = velmarin::testing::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY"
                                               " PULSE_SERVER=unix:" + folder.path() + "/no-sound-server"
                                               " DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.path() + "/no-bus"
                                               " timeout 120 " VELMARIN_EXECUTABLE " 2>&1",
        &output);
    EXPECT_EQ(status, 0) << output;
    for (const char* line : { "== audio recording: skipped: no sound server\n", "== audio playback: skipped: no recording\n",
             "== notifications: skipped: no notification service (", "== image compression and video thumbnail: done\n",
             "demonstrations finished\n" })
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_EQ(output.find("failed:"), std::string::npos) << output;
}
