/*
 * Keeps one handler per event class and ID pair in a single shared manager. dispatch looks up the
 * handler, makes an empty reply and calls a copy of the handler.
 */
#include "platform/ui/EventManager.h"

namespace platform {

EventManager& EventManager::sharedAppleEventManager()
{
    static EventManager manager;
    return manager;
}

void EventManager::setEventHandler(Handler handler, FourCharCode eventClass, FourCharCode eventID)
{
    // A second handler for the same pair replaces the first.
    handlers_[{ eventClass, eventID }] = std::move(handler);
}

bool EventManager::dispatch(const AppleEvent& event)
{
    auto it = handlers_.find({ event.eventClass(), event.eventID() });
    if (it == handlers_.end())
        return false;
    // The reply carries no direct object and is dropped once the handler returns.
    AppleEvent reply(event.eventClass(), event.eventID(), std::nullopt);
    // Copy: a handler may replace itself.
    auto handler = it->second;
    handler(event, reply);
    return true;
}

} // namespace platform
