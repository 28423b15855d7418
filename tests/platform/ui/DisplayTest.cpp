// The one answer to "display or headless": asking never opens a display, deciding does.
// A program of its own, so that nothing else in it has opened one first.
#include "platform/ui/Display.h"
#include "platform/ui/OpenPanel.h"

#include "DisplayRequirement.h"

#include <gtest/gtest.h>

TEST(Display, AskingNeverOpensOneAndOpeningDecidesForEveryone)
{
    EXPECT_FALSE(platform::displayAvailable());
    EXPECT_EQ(gdk_display_get_default(), nullptr);
    // Undecided is headless: the panel answers at once, as without a display.
    EXPECT_EQ(platform::OpenPanel::openPanel()->runModal(), platform::ModalResponse::Cancel);
    EXPECT_FALSE(platform::displayAvailable());

    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        if (velmarin::testing::runningUnderCI())
            FAIL() << "no display: CI runs the tests under xvfb-run";
        GTEST_SKIP() << "no display";
    }
    EXPECT_TRUE(platform::openDisplay());
    EXPECT_TRUE(platform::displayAvailable());
    EXPECT_NE(gdk_display_get_default(), nullptr);
}
