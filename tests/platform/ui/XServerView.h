// What the X server holds of a GTK window, read back in the test: its geometry and size
// hints, and the work area of its monitor; and a wait until the server has shown it.
// Main thread only.
#pragma once

#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/GtkWindowAccess.h"
#include "platform/ui/Window.h"

#include "support/TemporaryFolder.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <cstdlib>
#include <string>

namespace velmarin::testing {

inline GdkWindow* gdkWindowOf(const platform::Window& window)
{
    GtkWindow* native = platform::nativeGtkWindow(window);
    return native ? gtk_widget_get_window(GTK_WIDGET(native)) : nullptr;
}

inline std::string serverSays(const char* tool, const platform::Window& window, const std::string& extra = "")
{
    GdkWindow* gdkWindow = gdkWindowOf(window);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return "";
    std::string output;
    runCommand(std::string(tool) + " -id " + std::to_string(gdk_x11_window_get_xid(gdkWindow)) + " " + extra, &output);
    return output;
}

// The minimum size in the window's WM_NORMAL_HINTS on the server; none set: 0 x 0.
inline platform::Size serverMinimumSize(const platform::Window& window)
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
inline platform::Rect serverGeometry(const platform::Window& window)
{
    std::string info = serverSays("xwininfo", window);
    auto field = [&](const std::string& name) {
        size_t at = info.find(name + ":");
        return at == std::string::npos ? -1.0 : std::strtod(info.c_str() + at + name.size() + 1, nullptr);
    };
    return { { field("Absolute upper-left X"), field("Absolute upper-left Y") }, { field("Width"), field("Height") } };
}

// The work area of the window's monitor; empty before the window is realized.
inline platform::Rect workArea(const platform::Window& window)
{
    GdkWindow* gdkWindow = gdkWindowOf(window);
    if (!gdkWindow)
        return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(gdkWindow), gdkWindow), &area);
    return { { double(area.x), double(area.y) }, { double(area.width), double(area.height) } };
}

// Pumps GTK until the server has configured the window to `size` and it is mapped.
inline bool shownAtSize(const platform::Window& window, platform::Size size)
{
    return platform::testing::runMainUntil([&] {
        GdkWindow* gdkWindow = gdkWindowOf(window);
        return gdkWindow && window.isOccludedStateVisible() && gdk_window_get_width(gdkWindow) == size.width
            && gdk_window_get_height(gdkWindow) == size.height;
    });
}

} // namespace velmarin::testing
