// The GTK window system for real under the X server (Xvfb in CI): what the server sees
// of a window's title, size and minimum size hint, read back with xwininfo and xprop, and
// a window covered by another. What every backend must do is in WindowBackendTest.
#include "DisplayRequirement.h"
#include "XServerView.h"

#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/Application.h"
#include "platform/ui/GtkWindowAccess.h"

using platform::Size;
using namespace velmarin::testing;

namespace {

TEST(GtkWindowUnderX, TitleSizeAndMinimumSizeAsTheServerSeesThem)
{
    VELMARIN_REQUIRE_DISPLAY();
    auto& application = platform::Application::shared();
    auto window = application.makeWindow("Velmarin", { 1280, 720 });
    ASSERT_NE(platform::nativeGtkWindow(*window), nullptr);
    window->makeKeyAndOrderFront();
    window->setContentMinSize({ 800, 600 });
    ASSERT_TRUE(shownAtSize(*window, { 1280, 720 }));
    EXPECT_EQ(serverGeometry(*window).size, (Size { 1280, 720 }));
    // GTK sends the hints with its next layout pass. The wait asks the server in-process:
    // a slow check (a command) would starve GTK's layout in the pumped loop.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return serverMinimumSize(*window) == Size { 800, 600 }; }));
    std::string properties = serverSays("xprop", *window, "_NET_WM_NAME WM_NORMAL_HINTS");
    EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Velmarin\""), std::string::npos) << properties;
    EXPECT_NE(properties.find("minimum size: 800 by 600"), std::string::npos) << properties;
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMainWindow());
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return application.isActive(); }));
    EXPECT_EQ(application.windows().front(), window);

    // Asking for less than the minimum gives the minimum, on the server too.
    window->setContentSize({ 400, 300 });
    EXPECT_EQ(window->contentSize(), (Size { 800, 600 }));
    ASSERT_TRUE(shownAtSize(*window, { 800, 600 }));
    EXPECT_EQ(serverGeometry(*window).size, (Size { 800, 600 }));

    window->close();
    EXPECT_EQ(platform::nativeGtkWindow(*window), nullptr);
    EXPECT_TRUE(application.windows().empty());
    EXPECT_EQ(application.mainWindow(), nullptr);
}

TEST(GtkWindowUnderX, AWindowCoveredEntirelyIsNotVisibleOnScreen)
{
    VELMARIN_REQUIRE_DISPLAY();
    auto& application = platform::Application::shared();
    auto covered = application.makeWindow("Covered", { 300, 200 });
    covered->setFrame({ { 100, 100 }, { 300, 200 } });
    covered->makeKeyAndOrderFront();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return covered->isOccludedStateVisible(); }));

    auto cover = application.makeWindow("Cover", { 500, 400 });
    cover->setFrame({ { 50, 50 }, { 500, 400 } });
    cover->makeKeyAndOrderFront();
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return cover->isOccludedStateVisible() && !covered->isOccludedStateVisible(); }));
    EXPECT_TRUE(covered->isVisible());

    cover->close();
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return covered->isOccludedStateVisible(); }));
    covered->close();
}

} // namespace
