/*
 * Routes each incoming URL one of two ways, decided on the main thread by whether the script
 * listens. With no listener, the first URL is kept as the launch URL. With a listener, the
 * application is brought forward and the URL goes to the attached runtime. The mutex guards the
 * launch URL and the weak runtime pointer, while the listener count is atomic and read without it.
 */
#include "host/UrlComponent.h"

#include "host/Runtime.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"

#include <cassert>

namespace host {

UrlComponent& UrlComponent::shared()
{
    // Allocated once and never deleted, so no exit-time destructor runs for it.
    static auto* component = new UrlComponent;
    return *component;
}

void UrlComponent::handleGetURLEvent(const platform::AppleEvent& event, platform::AppleEvent&)
{
    // An event with no direct-object string is ignored.
    if (auto& url = event.directObjectString())
        shared().receive(*url);
}

void UrlComponent::receive(const std::string& url)
{
    assert(platform::dispatch::isMainThread());
    if (!hasListeners()) {
        std::lock_guard lock(mutex_);
        // Only the first URL that arrives without listeners is kept; later ones are dropped here.
        if (!launchURL_)
            launchURL_ = url;
        return;
    }
    auto& application = platform::Application::shared();
    application.activateIgnoringOtherApps(true);
    auto windows = application.windows();
    if (!windows.empty()) {
        auto& last = windows.back();
        if (last->isMiniaturized())
            last->deminiaturize();
        last->makeKeyAndOrderFront();
    }
    // The runtime is locked under the mutex but called outside it, so deliverUrl never runs with
    // the lock held; an expired runtime drops the URL.
    std::shared_ptr<Runtime> runtime;
    {
        std::lock_guard lock(mutex_);
        runtime = runtime_.lock();
    }
    if (runtime)
        runtime->deliverUrl(url);
}

std::optional<std::string> UrlComponent::launchURL() const
{
    std::lock_guard lock(mutex_);
    return launchURL_;
}

void UrlComponent::attach(std::weak_ptr<Runtime> runtime)
{
    std::lock_guard lock(mutex_);
    runtime_ = std::move(runtime);
}

void UrlComponent::resetForTesting()
{
    std::lock_guard lock(mutex_);
    launchURL_.reset();
    listeners_ = 0;
}

} // namespace host
