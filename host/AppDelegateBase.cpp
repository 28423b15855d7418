/*
 * Starts the host at launch and stops it at termination. Launch builds runtime options from
 * display availability, the bundle's resource path and a quit hook that terminates the
 * application, creates the runtime, loads the script the subclass locates, runs the named
 * application and opens the main window. Termination shuts the runtime down only if launch created
 * one.
 */
#include "host/AppDelegateBase.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Display.h"

#include <cassert>

namespace host {

void AppDelegateBase::applicationDidFinishLaunching(const platform::Notification&)
{
    RuntimeOptions options;
    options.headless = !platform::displayAvailable();
    options.resourcePath = platform::Bundle::mainBundle().resourcePath();
    options.quit = [](int status) { platform::Application::shared().terminate(status); };
    runtime_ = Runtime::create(std::move(options));

    runtime_->loadScript(sourceURLForBridge(*runtime_));
    runtime_->runApplication(moduleName, initialProperties);
    openMainWindow();
}

void AppDelegateBase::openMainWindow()
{
    auto& application = platform::Application::shared();
    window = application.makeWindow(moduleName, MainWindowContentSize);
    if (!window)
        return;
    window->makeKeyAndOrderFront();
    // The window is centered only when setting the autosave name reports false.
    if (!window->setFrameAutosaveName(MainWindowFrameAutosaveName))
        window->center();
}

void AppDelegateBase::applicationWillTerminate(const platform::Notification&)
{
    if (runtime_)
        runtime_->shutdown();
}

} // namespace host
