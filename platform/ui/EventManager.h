// The event manager: handlers for Apple-event-style events, keyed by a four-character
// event class and event ID. The get-URL event ('GURL'/'GURL') carries the URL text as its
// direct object; the launch code turns URL arguments of the bundle's schemes into it.
//
// Thread contract: main thread only; handlers run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace platform {

using FourCharCode = uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5])
{
    return (FourCharCode(uint8_t(code[0])) << 24) | (FourCharCode(uint8_t(code[1])) << 16)
        | (FourCharCode(uint8_t(code[2])) << 8) | FourCharCode(uint8_t(code[3]));
}

inline constexpr FourCharCode InternetEventClass = fourCharCode("GURL");
inline constexpr FourCharCode GetURLEventID = fourCharCode("GURL");

class AppleEvent {
public:
    AppleEvent(FourCharCode eventClass, FourCharCode eventID, std::optional<std::string> directObject)
        : eventClass_(eventClass)
        , eventID_(eventID)
        , directObject_(std::move(directObject))
    {
    }
    FourCharCode eventClass() const { return eventClass_; }
    FourCharCode eventID() const { return eventID_; }
    // The direct object as text; none where the event has none.
    const std::optional<std::string>& directObjectString() const { return directObject_; }

private:
    FourCharCode eventClass_;
    FourCharCode eventID_;
    std::optional<std::string> directObject_;
};

class EventManager {
public:
    using Handler = std::function<void(const AppleEvent& event, AppleEvent& reply)>;

    static EventManager& sharedAppleEventManager();

    void setEventHandler(Handler handler, FourCharCode eventClass, FourCharCode eventID);
    // Delivers an event to its handler; false where none is installed.
    bool dispatch(const AppleEvent& event);

private:
    std::map<std::pair<FourCharCode, FourCharCode>, Handler> handlers_;
};

} // namespace platform
