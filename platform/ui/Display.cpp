#include "platform/ui/Display.h"

#include "platform/dispatch/Once.h"

#include <gtk/gtk.h>

namespace platform {

bool openDisplay()
{
    static dispatch::OnceFlag flag;
    dispatch::once(flag, [] { gtk_init_check(nullptr, nullptr); });
    return displayAvailable();
}

bool displayAvailable()
{
    // GTK opens one display and keeps it for the life of the process.
    static bool open = false;
    if (!open)
        open = gdk_display_get_default() != nullptr;
    return open;
}

} // namespace platform
