// The GTK backend of the open and save panels (private to platform/ui).
//
// Thread contract: main thread only.
#pragma once

#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"

#include <memory>

typedef struct _GtkFileChooserNative GtkFileChooserNative;
typedef struct _GFile GFile;

namespace platform::gtkpanels {

std::shared_ptr<OpenPanel> makeOpenPanel();
std::shared_ptr<SavePanel> makeSavePanel();

// Shows the chooser modally over the application's main window and waits in a nested
// main loop; true when the user accepted.
bool runModally(GtkFileChooserNative* chooser);

// A file URL for a local file, the file's own URI otherwise; none for a URI we can't read.
std::optional<Url> urlForFile(GFile* file);

} // namespace platform::gtkpanels
