/*
 * Provides the GTK save panel: makeSavePanel hands out a new GtkSavePanel per call, whose runModal
 * shows a native save chooser set up from options_ (folder creation, suggested name, overwrite
 * confirmation) and, once the user accepts, stores the chosen file's URL in url_.
 */
#include "platform/ui/OpenPanel_gtk.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/glib/GUniquePtr.h"

#include <cassert>
#include <gtk/gtk.h>

namespace platform::gtkpanels {
namespace {

class GtkSavePanel final : public SavePanel {
public:
    ModalResponse runModal() override
    {
        assert(dispatch::isMainThread());
        // Cleared first so that a cancelled run leaves no URL from an earlier run.
        url_.reset();
        GObjectPtr<GtkFileChooserNative> chooser(
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
        GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser.get());
        // As desktop save panels do: never replace a file without asking.
        gtk_file_chooser_set_do_overwrite_confirmation(fileChooser, TRUE);
        gtk_file_chooser_set_create_folders(fileChooser, options_.canCreateDirectories);
        if (!options_.nameFieldStringValue.empty())
            gtk_file_chooser_set_current_name(fileChooser, options_.nameFieldStringValue.c_str());
        if (!runModally(chooser.get()))
            return ModalResponse::Cancel;
        // OK is returned even when the chooser yields no file; url_ then stays empty.
        if (GObjectPtr<GFile> file { gtk_file_chooser_get_file(fileChooser) })
            url_ = urlForFile(file.get());
        return ModalResponse::OK;
    }
};

} // namespace

std::shared_ptr<SavePanel> makeSavePanel()
{
    return std::make_shared<GtkSavePanel>();
}

} // namespace platform::gtkpanels
