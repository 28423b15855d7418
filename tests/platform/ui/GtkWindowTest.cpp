// The GTK window system for real under the X server (Xvfb in CI): what the server sees
// of a window's title, size, minimum size hint and place, read back with xwininfo and
// xprop, and the frame remembered under an autosave name from one window to the next.
#include "DisplayRequirement.h"

#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/Application.h"
#include "platform/ui/FrameAutosave.h"
#include "platform/ui/GtkWindowAccess.h"

#include "support/TemporaryFolder.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <cstdlib>

using platform::Point;
using platform::Rect;
using platform::Size;
using velmarin::testing::runCommand;

namespace {

GdkWindow* gdkWindowOf(const platform::Window& window)
{
    GtkWindow* native = platform::nativeGtkWindow(window);
    return native ? gtk_widget_get_window(GTK_WIDGET(native)) : nullptr;
}

std::string serverSays(const char* tool, const platform::Window& window, const std::string& extra = "")
{
    GdkWindow* gdkWindow = gdkWindowOf(window);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return "";
    std::string output;
    runCommand(std::string(tool) + " -id " + std::to_string(gdk_x11_window_get_xid(gdkWindow)) + " " + extra, &output);
    return output;
}

// The minimum size in the window's WM_NORMAL_HINTS on the server; none set: 0 x 0.
Size serverMinimumSize(const platform::Window& window)
{
    GdkWindow* gdkWindow = gdkWindowOf(window);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return {};
    XSizeHints hints {};
    long supplied = 0;
    if (!XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gdkWindow), gdk_x11_window_get_xid(gdkWindow), &hints, &supplied)
        || !(hints.flags & PMinSize))
        return {};
    return { double(hints.min_width), double(hints.min_height) };
}

// Geometry as xwininfo reports it: x, y, width, height.
Rect serverGeometry(const platform::Window& window)
{
    std::string info = serverSays("xwininfo", window);
    auto field = [&](const std::string& name) {
        size_t at = info.find(name + ":");
        return at == std::string::npos ? -1.0 : std::strtod(info.c_str() + at + name.size() + 1, nullptr);
    };
    return { { field("Absolute upper-left X"), field("Absolute upper-left Y") }, { field("Width"), field("Height") } };
}

// Pumps GTK until the server has configured the window to `size` and it is mapped.
bool shownAtSize(const platform::Window& window, Size size)
{
    return platform::testing::runMainUntil([&] {
        GdkWindow* gdkWindow = gdkWindowOf(window);
        return gdkWindow && window.isOccludedStateVisible() && gdk_window_get_width(gdkWindow) == size.width
            && gdk_window_get_height(gdkWindow) == size.height;
    });
}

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

TEST(GtkWindowUnderX, CentresFirstThenRestoresTheRememberedFrame)
{
    VELMARIN_REQUIRE_DISPLAY();
    auto& application = platform::Application::shared();
    {
        auto window = application.makeWindow("Velmarin", { 900, 650 });
        window->makeKeyAndOrderFront();
        ASSERT_FALSE(window->setFrameAutosaveName("GtkWindowUnderX"));
        window->center();
        ASSERT_TRUE(shownAtSize(*window, { 900, 650 }));
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return serverGeometry(*window).origin.x > 0; }));
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdkWindowOf(*window)), &area);
        Rect seen = serverGeometry(*window);
        EXPECT_EQ(seen.origin, (Point { area.x + (area.width - 900) / 2.0, area.y + (area.height - 650) / 2.0 }));

        window->setFrame({ { 40, 30 }, { 1000, 700 } });
        ASSERT_TRUE(shownAtSize(*window, { 1000, 700 }));
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return serverGeometry(*window).origin == Point { 40, 30 }; }));
        // Remembered once the frame settles, while the window is still open.
        EXPECT_TRUE(platform::testing::runMainUntil([] {
            return platform::frame_autosave::rememberedFrame("GtkWindowUnderX") == Rect { { 40, 30 }, { 1000, 700 } };
        }));
        window->close();
    }
    auto window = application.makeWindow("Velmarin", { 1280, 720 });
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->setFrameAutosaveName("GtkWindowUnderX"));
    window->setContentMinSize({ 800, 600 });
    ASSERT_TRUE(shownAtSize(*window, { 1000, 700 }));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return serverGeometry(*window).origin == Point { 40, 30 }; }));
    EXPECT_EQ(window->frame(), (Rect { { 40, 30 }, { 1000, 700 } }));
    window->close();
}

} // namespace

namespace {

TEST(GtkWindowUnderX, KeyAndMainFollowTheWindowOrderedFront)
{
    VELMARIN_REQUIRE_DISPLAY();
    auto& application = platform::Application::shared();
    auto first = application.makeWindow("First", { 400, 300 });
    auto second = application.makeWindow("Second", { 400, 300 });
    first->makeKeyAndOrderFront();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return first->isKeyWindow(); }));
    EXPECT_TRUE(application.isActive());
    second->makeKeyAndOrderFront();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return second->isKeyWindow() && !first->isKeyWindow(); }));
    EXPECT_EQ(application.keyWindow(), second);
    EXPECT_EQ(application.mainWindow(), second);
    EXPECT_EQ(application.windows(), (std::vector { second, first }));

    second->close();
    EXPECT_EQ(application.mainWindow(), first);
    first->close();
}

} // namespace

namespace {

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
