// The save panel: a modal panel in which the user chooses a place and a name to save to.
// It asks the user before an existing file is replaced.
//
// Thread contract: make, configure and run a panel on the main thread only. `runModal`
// shows the panel and runs a nested main loop until the user closes it, so tasks queued
// on the main queue keep running meanwhile. Each panel is shown once.
//
// `SavePanel::savePanel()` answers the installed `SavePanelFactory` where a test put one;
// otherwise the GTK backend (GtkFileChooserNative) when the application has a display,
// and without a display a panel whose `runModal` answers cancel at once.
#pragma once

#include "platform/foundation/Url.h"
#include "platform/ui/OpenPanel.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

struct SavePanelOptions {
    bool canCreateDirectories = false;
    // The name the panel suggests; empty leaves the panel's own default.
    std::string nameFieldStringValue;
};

class SavePanel {
public:
    virtual ~SavePanel() = default;
    static std::shared_ptr<SavePanel> savePanel();

    void setCanCreateDirectories(bool flag) { options_.canCreateDirectories = flag; }
    void setNameFieldStringValue(std::string name) { options_.nameFieldStringValue = std::move(name); }
    const SavePanelOptions& options() const { return options_; }

    virtual ModalResponse runModal() = 0;
    // The chosen destination after `runModal` answered OK; none otherwise.
    const std::optional<Url>& URL() const { return url_; }

protected:
    SavePanelOptions options_;
    std::optional<Url> url_;
};

// The role tests install (services::install<SavePanelFactory>) to script the panels.
class SavePanelFactory {
public:
    virtual ~SavePanelFactory() = default;
    virtual std::shared_ptr<SavePanel> makeSavePanel() = 0;
};

} // namespace platform
