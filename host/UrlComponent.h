// The host's URL component: the handler of the get-URL event. While the script has no
// URL listener, the first URL becomes the launch URL, kept for the life of the process,
// and later ones are dropped. While it listens, each URL brings the application forward,
// raises its last window and reaches the script as an event.
//
// Thread contract: the handler runs on the main thread; the listener count is changed on
// the script thread and read on the main thread; the launch URL may be read anywhere.
#pragma once

#include "platform/ui/EventManager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace host {

class Runtime;

class UrlComponent {
public:
    static UrlComponent& shared();

    // The class-level get-URL handler, installed with the event manager.
    static void handleGetURLEvent(const platform::AppleEvent& event, platform::AppleEvent& reply);

    void receive(const std::string& url);
    std::optional<std::string> launchURL() const;

    void attach(std::weak_ptr<Runtime> runtime);
    void listenerAdded() { ++listeners_; }
    void listenerRemoved() { --listeners_; }
    bool hasListeners() const { return listeners_.load() > 0; }

    void resetForTesting();

private:
    mutable std::mutex mutex_;
    std::optional<std::string> launchURL_;
    std::weak_ptr<Runtime> runtime_;
    std::atomic<int> listeners_ { 0 };
};

} // namespace host
