// The shared application object: activation and the application's windows.
//
// Thread contract: main thread only. `Application::shared()` answers the installed test
// double where there is one, otherwise the backend chosen once at start-up: GTK when a
// display is available, the headless window system otherwise.
#pragma once

#include "platform/ui/Window.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class Application {
public:
    virtual ~Application() = default;
    static Application& shared();

    virtual bool isActive() const = 0;
    // Open windows, front to back.
    virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
    virtual std::shared_ptr<Window> keyWindow() const = 0;
    virtual std::shared_ptr<Window> mainWindow() const = 0;
    virtual void activateIgnoringOtherApps(bool flag) = 0;

    // A titled, closable, miniaturizable and resizable window with the given content
    // size, not yet shown.
    virtual std::shared_ptr<Window> makeWindow(const std::string& title, Size contentSize) = 0;

    // Ends the main run loop; ApplicationMain then returns `status`.
    virtual void terminate(int status) = 0;
};

} // namespace platform
