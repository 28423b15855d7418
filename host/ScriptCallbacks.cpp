/*
 * Keeps each script function the host may call back in an id-keyed map, and holds the engine's
 * protection on it until it is removed, so map entries and protections stay paired. Listeners, URL
 * listeners and timers draw ids from one counter, so no two callbacks of any kind share an id.
 * Deliveries and timer firings both go through call, which protects the callee for the duration
 * and passes its exception to the check function; a false answer ends the delivery in progress.
 * Timers are GLib timeout sources on the given context whose callback finds its timer again by id.
 */
#include "host/ScriptCallbacks.h"

#include <cmath>
#include <glib.h>

namespace host {
namespace {

// Holds the id, not the timer entry, so fire looks the timer up again. The source's destroy notify
// deletes this target when the source goes away.
struct TimerTarget {
    ScriptCallbacks* owner;
    int64_t id;
};

// Ids are whole numbers below 2^53, the range a script number holds exactly.
constexpr double LargestId = 9007199254740991.0;
// The longest delay, 2^31 - 1 ms; the cast to guint in addTimer stays in range.
constexpr double LongestDelayMs = 2147483647.0;

} // namespace

ScriptCallbacks::ScriptCallbacks(JSGlobalContextRef context, GMainContext* timers, std::function<bool(JSValueRef)> check)
    : context_(context)
    , timerContext_(timers)
    , check_(std::move(check))
{
}

ScriptCallbacks::~ScriptCallbacks()
{
    // forgetTimer erases the entry it is given, so taking begin() each turn empties the map.
    while (!timers_.empty())
        forgetTimer(timers_.begin());
    for (auto& [id, listener] : listeners_)
        JSValueUnprotect(context_, listener.function);
    for (auto& [id, function] : urlListeners_)
        JSValueUnprotect(context_, function);
}

std::optional<int64_t> ScriptCallbacks::idFromNumber(double number)
{
    // The negated range test also rejects NaN, since every comparison with NaN is false. For
    // example 0, -3, 2.5 and 2^53 give no id, while 7.0 gives 7.
    if (!(number >= 1 && number <= LargestId) || std::trunc(number) != number)
        return std::nullopt;
    return static_cast<int64_t>(number);
}

bool ScriptCallbacks::call(JSObjectRef function, size_t count, const JSValueRef* arguments)
{
    if (halted_)
        return false;
    // The callee may remove itself or others and then allocate: it stays protected until
    // it has returned.
    JSValueProtect(context_, function);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(context_, function, nullptr, count, arguments, &exception);
    JSValueUnprotect(context_, function);
    // When halted, the call is skipped entirely and the answer is false.
    return check_(exception);
}

int64_t ScriptCallbacks::addListener(const std::string& module, const std::string& event, JSObjectRef function)
{
    JSValueProtect(context_, function);
    int64_t id = nextId_++;
    listeners_.emplace(id, Listener { module, event, function });
    // The per-module count lets listenerCount and modulesWithListeners answer without scanning
    // every listener.
    ++listenerCounts_[module];
    return id;
}

void ScriptCallbacks::removeListener(int64_t id)
{
    auto it = listeners_.find(id);
    if (it == listeners_.end())
        return;
    JSValueUnprotect(context_, it->second.function);
    auto count = listenerCounts_.find(it->second.module);
    // addListener counted this listener's module, so the find cannot miss. The count is erased at
    // zero, so no empty entry stays behind.
    if (--count->second == 0)
        listenerCounts_.erase(count);
    listeners_.erase(it);
}

size_t ScriptCallbacks::listenerCount(const std::string& module) const
{
    auto it = listenerCounts_.find(module);
    return it == listenerCounts_.end() ? 0 : it->second;
}

std::vector<std::string> ScriptCallbacks::modulesWithListeners() const
{
    std::vector<std::string> modules;
    for (auto& [module, count] : listenerCounts_)
        modules.push_back(module);
    return modules;
}

void ScriptCallbacks::deliver(const std::string& module, const std::string& event, JSValueRef argument)
{
    // Ids, not functions: each is looked up again just before its call, so a listener
    // removed meanwhile is skipped, and one added meanwhile is not in the list.
    std::vector<int64_t> targets;
    for (auto& [id, listener] : listeners_) {
        if (listener.module == module && listener.event == event)
            targets.push_back(id);
    }
    if (targets.empty())
        return;
    // Each listener may allocate and trigger a collection, so the argument stays protected across
    // the whole loop.
    JSValueProtect(context_, argument);
    for (int64_t id : targets) {
        auto it = listeners_.find(id);
        if (it == listeners_.end())
            continue;
        // A false answer from call ends the delivery for every remaining listener.
        if (!call(it->second.function, 1, &argument))
            break;
    }
    JSValueUnprotect(context_, argument);
}

int64_t ScriptCallbacks::addUrlListener(JSObjectRef function)
{
    JSValueProtect(context_, function);
    int64_t id = nextId_++;
    urlListeners_.emplace(id, function);
    return id;
}

bool ScriptCallbacks::removeUrlListener(int64_t id)
{
    auto it = urlListeners_.find(id);
    if (it == urlListeners_.end())
        return false;
    JSValueUnprotect(context_, it->second);
    urlListeners_.erase(it);
    return true;
}

void ScriptCallbacks::deliverUrl(JSValueRef argument)
{
    std::vector<int64_t> targets;
    for (auto& [id, function] : urlListeners_)
        targets.push_back(id);
    JSValueProtect(context_, argument);
    for (int64_t id : targets) {
        auto it = urlListeners_.find(id);
        if (it == urlListeners_.end())
            continue;
        if (!call(it->second, 1, &argument))
            break;
    }
    JSValueUnprotect(context_, argument);
}

int64_t ScriptCallbacks::addTimer(JSObjectRef function, double delayMs, bool repeats)
{
    // As browsers do: NaN and negative delays are 0, long ones are capped at 2^31 - 1 ms.
    double clamped = std::isnan(delayMs) || delayMs < 0 ? 0 : std::min(delayMs, LongestDelayMs);
    int64_t id = nextId_++;
    // After clamping, a delay of 1e12 becomes 2147483647 and -5 becomes 0.
    GSource* source = g_timeout_source_new(static_cast<guint>(clamped));
    g_source_set_name(source, "velmarin.script-timer");
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(fire), new TimerTarget { this, id },
        [](gpointer data) { delete static_cast<TimerTarget*>(data); });
    JSValueProtect(context_, function);
    timers_.emplace(id, Timer { source, function, repeats });
    g_source_attach(source, timerContext_);
    return id;
}

void ScriptCallbacks::clearTimer(int64_t id)
{
    if (auto it = timers_.find(id); it != timers_.end())
        forgetTimer(it);
}

void ScriptCallbacks::forgetTimer(std::map<int64_t, Timer>::iterator it)
{
    // Destroying the source detaches it, so fire is not called for it again, and runs the notify
    // that deletes its TimerTarget. The unref drops the reference returned by
    // g_timeout_source_new.
    g_source_destroy(it->second.source);
    g_source_unref(it->second.source);
    JSValueUnprotect(context_, it->second.function);
    timers_.erase(it);
}

int ScriptCallbacks::fire(void* data)
{
    auto* target = static_cast<TimerTarget*>(data);
    // A one-shot timer, or one cleared during its callback, had its source destroyed in
    // forgetTimer, so continuing does not keep it running.
    target->owner->fireTimer(target->id);
    // The timer's own entry decides: a repeating one that is still set stays attached.
    return G_SOURCE_CONTINUE;
}

void ScriptCallbacks::fireTimer(int64_t id)
{
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    JSObjectRef function = it->second.function;
    if (!it->second.repeats) {
        // A one-shot timer is done before its callback runs; the call keeps the function
        // protected meanwhile.
        JSValueProtect(context_, function);
        forgetTimer(it);
        call(function, 0, nullptr);
        JSValueUnprotect(context_, function);
        return;
    }
    // A repeating timer stays in timers_ during its call, so its callback may clear it safely.
    call(function, 0, nullptr);
}

size_t ScriptCallbacks::retainedCount() const
{
    // listenerCounts_ is included, so a per-module count left behind shows up in leak checks.
    return listeners_.size() + listenerCounts_.size() + urlListeners_.size() + timers_.size();
}

} // namespace host
