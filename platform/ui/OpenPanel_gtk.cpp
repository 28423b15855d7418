/*
 * Runs the open panel on GTK 3's GtkFileChooserNative. The panel's options choose the chooser's
 * action, multiple selection and folder creation. runModally shows the chooser modally over the
 * main window in a nested loop, then destroys it. The chosen GFiles become URLs through
 * urlForFile, and their order is reversed when the portal chose them.
 */
#include "platform/ui/OpenPanel_gtk.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/glib/GUniquePtr.h"
#include "platform/ui/Application.h"
#include "platform/ui/GtkWindowAccess.h"

#include <algorithm>
#include <cassert>
#include <gtk/gtk.h>

namespace platform::gtkpanels {
namespace {

// GTK 3 goes through the portal when told to (see PortalCheck.h) or inside Flatpak.
bool choosesThroughPortal()
{
    // Only a value beginning with '1' counts, e.g. 1 or 10; unset or 0 falls back to the Flatpak
    // marker file.
    const char* usePortal = g_getenv("GTK_USE_PORTAL");
    return (usePortal && usePortal[0] == '1') || g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
}

// The panel stays over the application's main window; none where there is no window.
GtkWindow* mainWindowForPanels()
{
    // nativeGtkWindow gives nullptr for a closed or headless window, so those cases also leave the
    // panel without a parent.
    if (auto window = Application::shared().mainWindow())
        return nativeGtkWindow(*window);
    return nullptr;
}

class GtkOpenPanel final : public OpenPanel {
public:
    ModalResponse runModal() override
    {
        assert(dispatch::isMainThread());
        urls_.clear();
        // Only a panel for directories alone selects folders. Any other combination opens files,
        // e.g. files and directories both allowed, or neither, gives OPEN.
        GtkFileChooserAction action = !options_.canChooseFiles && options_.canChooseDirectories
            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
            : GTK_FILE_CHOOSER_ACTION_OPEN;
        // No title, parent or button labels here: the parent is set in runModally, and nullptr
        // labels leave GTK's defaults.
        GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr));
        GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser.get());
        gtk_file_chooser_set_select_multiple(fileChooser, options_.allowsMultipleSelection);
        gtk_file_chooser_set_create_folders(fileChooser, options_.canCreateDirectories);
        // A cancelled or closed chooser answers Cancel with urls_ already emptied above.
        if (!runModally(chooser.get()))
            return ModalResponse::Cancel;
        // The caller owns the returned list and its GFiles, freed below with g_object_unref. A
        // file without a usable URL is dropped rather than failing the panel.
        GSList* files = gtk_file_chooser_get_files(fileChooser);
        for (GSList* item = files; item; item = item->next) {
            if (auto url = urlForFile(G_FILE(item->data)))
                urls_.push_back(*url);
        }
        g_slist_free_full(files, g_object_unref);
        // GTK 3 hands back the portal's choices last first; the panel's order is the
        // person's order.
        if (choosesThroughPortal())
            std::reverse(urls_.begin(), urls_.end());
        return ModalResponse::OK;
    }
};

} // namespace

std::shared_ptr<OpenPanel> makeOpenPanel()
{
    return std::make_shared<GtkOpenPanel>();
}

bool runModally(GtkFileChooserNative* chooser)
{
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser);
    // Modal with a transient parent, so the chooser stays over the main window while
    // gtk_native_dialog_run waits in its nested loop.
    gtk_native_dialog_set_modal(dialog, TRUE);
    if (GtkWindow* parent = mainWindowForPanels())
        gtk_native_dialog_set_transient_for(dialog, parent);
    gint response = gtk_native_dialog_run(dialog);
    // Destroyed right after its response, so a chooser is shown once; any response other than
    // ACCEPT, such as cancel or a closed dialog, reads as false.
    gtk_native_dialog_destroy(dialog);
    return response == GTK_RESPONSE_ACCEPT;
}

std::optional<Url> urlForFile(GFile* file)
{
    // A local file maps to a file URL of its path; a file without a local path keeps its URI, and
    // a URI that Url cannot parse gives none.
    if (GUniquePtr<char> path { g_file_get_path(file) })
        return Url::fileURLWithPath(path.get());
    GUniquePtr<char> uri(g_file_get_uri(file));
    return uri ? Url::URLWithString(uri.get()) : std::nullopt;
}

} // namespace platform::gtkpanels
