// The listener-tracking event emitter. A module that sends events derives from it,
// declares the names it may send (`eventNames`), and keeps `hasListeners` from the two
// hooks; it calls `emitEvent` only while `hasListeners` is true.
//
// Thread contract: the host calls `firstListenerAdded` when the script registers its
// first listener on the module and `lastListenerRemoved` when a removal leaves none (also
// when none was left before it, and at shutdown while listeners remain), both on the
// method queue. `emitEvent` may be called from any thread; the host delivers events on
// the script thread in the order they were sent, to the listeners present then.
#pragma once

#include "host/Module.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace host {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void deliver(const std::string& module, const std::string& event, platform::Dictionary body) = 0;
};

class EventEmitter : public Module {
public:
    virtual std::vector<std::string> eventNames() const = 0;
    virtual void firstListenerAdded() = 0;
    virtual void lastListenerRemoved() = 0;

    // Set by the host when it makes the instance (or by a test) before any event.
    void setEventSink(std::string moduleName, std::shared_ptr<EventSink> sink)
    {
        moduleName_ = std::move(moduleName);
        std::atomic_store(&sink_, std::move(sink));
    }

    bool listening() const { return hasListeners.load(); }

protected:
    void emitEvent(const std::string& name, platform::Dictionary body)
    {
        if (auto sink = std::atomic_load(&sink_))
            sink->deliver(moduleName_, name, std::move(body));
    }

    std::atomic<bool> hasListeners { false };

private:
    std::string moduleName_;
    std::shared_ptr<EventSink> sink_;
};

} // namespace host
