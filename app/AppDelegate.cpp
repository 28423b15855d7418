/*
 * Before launch finishes, this delegate sets the host's get-URL handler for internet get-URL
 * events. When launch has finished, it gives the host its module name, empty initial properties
 * and a new component table, and then calls the base's step. After that it sets a minimum content
 * size on the first window it finds. Both script-location overrides go through one resource
 * lookup, so they always agree.
 */
#include "app/AppDelegate.h"

#include "host/UrlComponent.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventManager.h"

namespace {

constexpr const char* ApplicationName = "Velmarin";
// The first window found may not shrink below 800 wide by 600 high.
constexpr platform::Size MinimumContentSize { 800.0, 600.0 };

} // namespace

void AppDelegate::applicationWillFinishLaunching(const platform::Notification& notification)
{
    // The base's own will-finish step runs only when its compile-time flag says the base has one.
    if constexpr (host::AppDelegateBase::implementsApplicationWillFinishLaunching)
        host::AppDelegateBase::applicationWillFinishLaunching(notification);
    platform::EventManager::sharedAppleEventManager().setEventHandler(
        &host::UrlComponent::handleGetURLEvent, platform::InternetEventClass, platform::GetURLEventID);
}

void AppDelegate::applicationDidFinishLaunching(const platform::Notification& notification)
{
    // These three are filled in ahead of the base's did-finish step, so that step already finds
    // them set.
    moduleName = ApplicationName;
    initialProperties = platform::Dictionary {};
    dependencyProvider = std::make_shared<host::ComponentTable>();
    host::AppDelegateBase::applicationDidFinishLaunching(notification);

    auto& application = platform::Application::shared();
    // The delegate's own window comes first, then the key window, then the main window; if none
    // exists, no minimum is set.
    std::shared_ptr<platform::Window> chosen = window;
    if (!chosen)
        chosen = application.keyWindow();
    if (!chosen)
        chosen = application.mainWindow();
    if (chosen)
        chosen->setContentMinSize(MinimumContentSize);
}

std::optional<platform::Url> AppDelegate::scriptLocation() const
{
    return platform::Bundle::mainBundle().URLForResource("main", "jsbundle");
}

// The host and the bridge both get the same script URL, or both get none when main.jsbundle is
// absent.
std::optional<platform::Url> AppDelegate::bundleURL()
{
    return scriptLocation();
}

std::optional<platform::Url> AppDelegate::sourceURLForBridge(host::Runtime&)
{
    return scriptLocation();
}

PLATFORM_REGISTER_DELEGATE_CLASS(AppDelegate)
