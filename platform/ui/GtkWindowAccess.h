// The GtkWindow behind a platform window, for code that must hand GTK a parent window
// (the file panels' transient parent).
//
// Thread contract: main thread only.
#pragma once

#include "platform/ui/Window.h"

typedef struct _GtkWindow GtkWindow;

namespace platform {

// nullptr for a window of another backend (headless) and for a closed window.
GtkWindow* nativeGtkWindow(const Window& window);

} // namespace platform
