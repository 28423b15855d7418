/*
 * Runs the launch of the delegate named at construction. It makes the delegate through
 * DelegateClassRegistry and sends will-finish-launching. It then turns arguments whose URL scheme
 * is declared into get-URL events and sends did-finish-launching. After each step it checks
 * whether termination was requested. willTerminateOnMain later reaches the same delegate, so it
 * speaks only where launchOnMain made one.
 */
#include "platform/ui/LaunchSequence.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/ui/ApplicationLifecycle.h"
#include "platform/ui/EventManager.h"

#include <algorithm>
#include <cassert>

namespace platform {

LaunchSequence::LaunchSequence(std::string delegateClass, std::vector<std::string> urlSchemes)
    : delegateClass_(std::move(delegateClass))
    , urlSchemes_(std::move(urlSchemes))
{
}

void LaunchSequence::launchOnMain(const std::vector<std::string>& arguments)
{
    assert(dispatch::isMainThread());
    delegate_ = DelegateClassRegistry::make(delegateClass_);
    // No delegate could be made for the name: no launch notification is sent, and
    // willTerminateOnMain later sends nothing either.
    if (!delegate_)
        return;
    delegate_->applicationWillFinishLaunching({ "ApplicationWillFinishLaunchingNotification", {} });
    // The delegate may ask to terminate from will-finish-launching; the URL events and
    // did-finish-launching are then skipped.
    if (lifecycle::terminationRequested())
        return;
    dispatchURLArgumentsOnMain(arguments);
    if (lifecycle::terminationRequested())
        return;
    delegate_->applicationDidFinishLaunching({ "ApplicationDidFinishLaunchingNotification", {} });
}

void LaunchSequence::dispatchURLArgumentsOnMain(const std::vector<std::string>& arguments) const
{
    assert(dispatch::isMainThread());
    // Each matching argument becomes its own get-URL event, in argument order; every other
    // argument is passed over.
    for (const auto& argument : arguments) {
        if (isURLOfDeclaredScheme(argument))
            EventManager::sharedAppleEventManager().dispatch(AppleEvent(InternetEventClass, GetURLEventID, argument));
    }
}

void LaunchSequence::willTerminateOnMain()
{
    if (delegate_)
        delegate_->applicationWillTerminate({ "ApplicationWillTerminateNotification", {} });
}

bool LaunchSequence::isURLOfDeclaredScheme(const std::string& argument) const
{
    auto url = Url::URLWithString(argument);
    // An argument that does not parse, or parses without a scheme (a relative reference such as
    // docs/a.txt), is not a URL here.
    if (!url || url->scheme().empty())
        return false;
    return std::find(urlSchemes_.begin(), urlSchemes_.end(), url->scheme()) != urlSchemes_.end();
}

} // namespace platform
