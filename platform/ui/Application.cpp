#include "platform/ui/Application.h"

#include "platform/Services.h"
#include "platform/ui/Display.h"
#include "platform/ui/GtkWindowSystem.h"
#include "platform/ui/HeadlessWindowSystem.h"

namespace platform {
namespace {

// Made once and never destroyed: windows and GTK outlive static destruction order.
Application* makeBackend()
{
    if (displayAvailable())
        return new ApplicationGtk;
    // Windows refer to the headless application weakly: a shared_ptr must own it.
    static auto* headless = new std::shared_ptr<HeadlessApplication>(HeadlessApplication::make());
    return headless->get();
}

} // namespace

Application& Application::shared()
{
    if (auto installed = services::get<Application>())
        return *installed;
    static Application* backend = makeBackend();
    return *backend;
}

} // namespace platform
