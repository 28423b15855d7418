// Whether the file panels go through the desktop portal.
//
// GTK 3 uses the portal's file chooser only when GTK_USE_PORTAL=1, and it reads that
// variable once, when the first panel is shown. So start-up asks, once and with a bounded
// wait, whether org.freedesktop.portal.Desktop on the session bus offers FileChooser
// version 3 or later, and sets GTK_USE_PORTAL=1 only then; otherwise GTK shows its own
// dialog.
//
// Thread contract: call on the main thread during start-up, before any panel is shown
// and before other threads run (it may set an environment variable).
#pragma once

#include <chrono>

namespace platform {

enum class PortalFileChooser { Used, NotUsed };

// An explicit GTK_USE_PORTAL from the user's environment is left as it stands. The wait
// covers the portal's start by D-Bus activation.
PortalFileChooser usePortalFileChooserWhereOffered(
    std::chrono::milliseconds wait = std::chrono::milliseconds(1500));

} // namespace platform
