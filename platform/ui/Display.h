// Whether this process shows its windows on a display, through GTK, or runs headless: one
// answer for the platform layer and for everything above it. The application object, the
// panels and the host all ask `displayAvailable`; none keeps an answer of its own.
//
// The process decides once, when it starts its application: `ApplicationMain` calls
// `openDisplay`, which initialises GTK and opens the display where one is configured.
// Asking never opens a display, so a process that has not decided (most tests) is headless
// even where $DISPLAY is set; a test that wants GTK windows opens the display itself first.
//
// Thread contract: main thread only.
#pragma once

namespace platform {

// Initialises GTK and opens its display, once; answers `displayAvailable`.
bool openDisplay();

// True once GTK's display is open, in this process, for good.
bool displayAvailable();

} // namespace platform
