// The open panel: a modal panel in which the user chooses files (or folders) to open.
//
// Thread contract: make, configure and run a panel on the main thread only. `runModal`
// shows the panel and runs a nested main loop until the user closes it, so tasks queued
// on the main queue keep running meanwhile. Each panel is shown once.
//
// `OpenPanel::openPanel()` answers the installed `OpenPanelFactory` where a test put one;
// otherwise the GTK backend (GtkFileChooserNative) when the application has a display,
// and without a display a panel whose `runModal` answers cancel at once.
#pragma once

#include "platform/foundation/Url.h"

#include <memory>
#include <vector>

namespace platform {

enum class ModalResponse : long {
    Cancel = 0,
    OK = 1,
};

struct OpenPanelOptions {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    bool allowsMultipleSelection = false;
};

class OpenPanel {
public:
    virtual ~OpenPanel() = default;
    static std::shared_ptr<OpenPanel> openPanel();

    void setCanChooseFiles(bool flag) { options_.canChooseFiles = flag; }
    void setCanChooseDirectories(bool flag) { options_.canChooseDirectories = flag; }
    void setCanCreateDirectories(bool flag) { options_.canCreateDirectories = flag; }
    void setAllowsMultipleSelection(bool flag) { options_.allowsMultipleSelection = flag; }
    const OpenPanelOptions& options() const { return options_; }

    virtual ModalResponse runModal() = 0;
    // The chosen items in the panel's order, after `runModal` answered OK; empty otherwise.
    const std::vector<Url>& URLs() const { return urls_; }

protected:
    OpenPanelOptions options_;
    std::vector<Url> urls_;
};

// The role tests install (services::install<OpenPanelFactory>) to script the panels.
class OpenPanelFactory {
public:
    virtual ~OpenPanelFactory() = default;
    virtual std::shared_ptr<OpenPanel> makeOpenPanel() = 0;
};

} // namespace platform
