// The script's callbacks that the host holds: module event listeners, URL listeners and
// timers. It protects each function from the collector while the host may call it, calls
// it, and forgets it, in one place.
//
// What a caller can count on:
// - A removed listener or cleared timer is never called again, from the moment its
//   removal returns, also within a delivery in progress.
// - A delivery reaches the listeners present when it began; one added during it does not
//   receive that event.
// - Every callee and the delivered argument stay protected while they are being called,
//   whatever the callee removes or allocates.
// - A removal leaves nothing behind; ids that are not known are ignored.
//
// Thread contract: script thread only, while the engine context lives.
#pragma once

#include <JavaScriptCore/JavaScript.h>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace host {

class ScriptCallbacks {
public:
    // `check` hears the outcome of every call (the exception it threw, or null) and answers
    // whether calling may go on (false once the engine is stopping).
    ScriptCallbacks(JSGlobalContextRef context, GMainContext* timers, std::function<bool(JSValueRef exception)> check);
    ~ScriptCallbacks();
    ScriptCallbacks(const ScriptCallbacks&) = delete;
    ScriptCallbacks& operator=(const ScriptCallbacks&) = delete;

    // The id a script number names, if it can name one at all (finite, integral, in range).
    static std::optional<int64_t> idFromNumber(double number);

    // Module event listeners.
    int64_t addListener(const std::string& module, const std::string& event, JSObjectRef function);
    void removeListener(int64_t id);
    size_t listenerCount(const std::string& module) const;
    std::vector<std::string> modulesWithListeners() const;
    void deliver(const std::string& module, const std::string& event, JSValueRef argument);

    // URL listeners.
    int64_t addUrlListener(JSObjectRef function);
    // Answers whether the id named a listener.
    bool removeUrlListener(int64_t id);
    size_t urlListenerCount() const { return urlListeners_.size(); }
    void deliverUrl(JSValueRef argument);

    // Timers: NaN and negative delays are 0, delays above 2^31 - 1 ms are that.
    int64_t addTimer(JSObjectRef function, double delayMs, bool repeats);
    void clearTimer(int64_t id);

    // From now on no listener or timer is called; each is still held until it is removed.
    void halt() { halted_ = true; }

    // Everything held for the script, for leak checks in tests.
    size_t retainedCount() const;

private:
    struct Listener {
        std::string module;
        std::string event;
        JSObjectRef function;
    };
    struct Timer {
        GSource* source;
        JSObjectRef function;
        bool repeats;
    };
    static int fire(void* data);
    void fireTimer(int64_t id);
    // Calls `function` while protected; answers whether calling may go on.
    bool call(JSObjectRef function, size_t count, const JSValueRef* arguments);
    void forgetTimer(std::map<int64_t, Timer>::iterator it);

    JSGlobalContextRef context_;
    GMainContext* timerContext_;
    std::function<bool(JSValueRef)> check_;
    int64_t nextId_ = 1;
    bool halted_ = false;
    std::map<int64_t, Listener> listeners_;
    std::map<std::string, size_t> listenerCounts_;
    std::map<int64_t, JSObjectRef> urlListeners_;
    std::map<int64_t, Timer> timers_;
};

} // namespace host
