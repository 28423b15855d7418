// The host's application-delegate class. It holds the settings the host reads at launch
// (the application name, the initial properties, the component table and, once opened,
// the main window) and does the host's launch work in `applicationDidFinishLaunching`:
// it asks for the script location, starts the engine on the script thread, loads the
// script, runs the application registered under the name, and opens the main window.
//
// Thread contract: main thread, like every delegate operation.
#pragma once

#include "host/Runtime.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Value.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/Window.h"

#include <memory>
#include <optional>
#include <string>

namespace host {

// The table of components that linked packages provide. No package provides any here.
class ComponentTable {
public:
    ComponentTable() = default;
};

class AppDelegateBase : public platform::ApplicationDelegate {
public:
    // The base has no will-finish-launching work of its own.
    static constexpr bool implementsApplicationWillFinishLaunching = false;

    // The frame of the main window is remembered under this name.
    static constexpr const char* MainWindowFrameAutosaveName = "VelmarinMainWindow";
    static constexpr platform::Size MainWindowContentSize { 1280, 720 };

    std::string moduleName;
    platform::Dictionary initialProperties;
    std::shared_ptr<ComponentTable> dependencyProvider;
    std::shared_ptr<platform::Window> window;

    // The script location: the hook without argument is required; the one with the engine
    // instance answers it by default.
    virtual std::optional<platform::Url> bundleURL() = 0;
    virtual std::optional<platform::Url> sourceURLForBridge(Runtime&) { return bundleURL(); }

    void applicationDidFinishLaunching(const platform::Notification& notification) override;
    void applicationWillTerminate(const platform::Notification& notification) override;

    std::shared_ptr<Runtime> runtime() const { return runtime_; }

private:
    void openMainWindow();

    std::shared_ptr<Runtime> runtime_;
};

} // namespace host
