// The native functions the prelude builds the Host global from. Each runs on the script
// thread inside a call from the script; the script reaches them only through the prelude.
#include "host/RuntimeCore.h"

#include "host/JSConversion.h"
#include "host/MethodQueue.h"
#include "host/UrlComponent.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <cmath>
#include <expected>

namespace host {
namespace {

using Core = Runtime::Core;

// A missing argument gives an empty string, as does a value whose string conversion throws.
std::string argString(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index)
{
    return index < count ? js::toString(context, arguments[index]) : std::string();
}

// A number the prelude passed; NaN where it passed something else.
double argNumber(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index)
{
    if (index >= count || !JSValueIsNumber(context, arguments[index]))
        return std::nan("");
    return JSValueToNumber(context, arguments[index], nullptr);
}

// A missing or non-number argument reaches idFromNumber as NaN, so which numbers give an id is
// decided there.
std::optional<int64_t> argId(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index)
{
    return ScriptCallbacks::idFromNumber(argNumber(context, count, arguments, index));
}

JSValueRef undefined(JSContextRef context)
{
    return JSValueMakeUndefined(context);
}

// Both strings are empty where the prelude passed fewer than two arguments.
JSValueRef nativeLog(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    currentCore()->log(argString(context, count, arguments, 0), argString(context, count, arguments, 1));
    return undefined(context);
}

// With no argument, the undefined value is described instead, so fatal always receives some text.
JSValueRef nativeReportError(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    currentCore()->fatal(js::describeException(context, count ? arguments[0] : undefined(context)));
    return undefined(context);
}

// Arguments are (function, delay, flag): a non-number delay arrives as NaN and the third argument
// is passed by its truthiness. Checking count first keeps arguments[2] in range.
JSValueRef nativeSetTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    Core* core = currentCore();
    if (count < 3 || !JSValueIsObject(context, arguments[0]))
        return core->throwTypeError(exception, "a timer needs a function");
    JSObjectRef function = JSValueToObject(context, arguments[0], nullptr);
    auto id = core->callbacks->addTimer(function, argNumber(context, count, arguments, 1), JSValueToBoolean(context, arguments[2]));
    return JSValueMakeNumber(context, static_cast<double>(id));
}

// An argument that gives no id is ignored without an error.
JSValueRef nativeClearTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    if (auto id = argId(context, count, arguments, 0))
        currentCore()->callbacks->clearTimer(*id);
    return undefined(context);
}

// The HeldArray keeps the array protected while each name string is allocated.
JSValueRef nativeModuleNames(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    js::HeldArray names(context);
    for (auto& info : ModuleRegistry::shared().modules())
        names.push(js::makeString(context, info.name));
    return names.object();
}

// Returns { methods: [[name, "promise" or "plain", token], ...] }. A token is the method's index
// in core->methods, fixed the first time any moduleInfo call sees that method. For example, the
// first module asked for with two methods gets tokens 0 and 1, and the next module's first method
// gets 2. Asking again reuses the same tokens.
JSValueRef nativeModuleInfo(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    Core* core = currentCore();
    auto* info = ModuleRegistry::shared().find(argString(context, count, arguments, 0));
    if (!info)
        return core->throwTypeError(exception, "no such native module");
    // A module the script first reaches during shutdown is never made.
    std::shared_ptr<Module> instance = core->shuttingDown ? nullptr : core->instance(*info);
    js::HeldArray methods(context);
    for (auto& method : info->methods) {
        // Keyed by the method's address, so a repeated request adds no duplicate entries. The
        // instance is captured only when the entry is added; an entry first made during shutdown
        // keeps a null instance.
        auto [it, added] = core->methodTokens.emplace(&method, core->methods.size());
        if (added)
            core->methods.push_back({ info, &method, instance, &methodQueue(info->name) });
        js::HeldArray entry(context);
        entry.push(js::makeString(context, method.name));
        entry.push(js::makeString(context, method.kind == MethodKind::Promise ? "promise" : "plain"));
        entry.push(JSValueMakeNumber(context, static_cast<double>(it->second)));
        methods.push(entry.object());
    }
    JSObjectRef result = JSObjectMake(context, nullptr, nullptr);
    js::setProperty(context, result, "methods", methods.object());
    return result;
}

// Separates a script exception, which a plain call rethrows unchanged, from a conversion failure,
// which becomes a message.
struct ArgumentFailure {
    std::string message;
    JSValueRef scriptException = nullptr; // set when the script's own code threw
};

// Converts the arguments a method declares (later ones are ignored, as script functions
// ignore them); the message names the one the host cannot pass.
std::expected<std::vector<platform::Value>, ArgumentFailure> convertCallArguments(Core& core, size_t count,
    const JSValueRef arguments[], const Core::MethodEntry& entry)
{
    std::vector<platform::Value> values;
    // For example, a method of arity 2 called with three arguments converts two, and called with
    // one converts one, leaving prepare to judge the shortfall.
    size_t used = std::min(count, entry.method->arity);
    if (used == 0)
        return values;
    values.reserve(used);
    // One converter serves every argument of the call, so its value and string-byte limits count
    // across all arguments together.
    js::ValueConverter converter(core.context, core.objectKeys);
    for (size_t i = 0; i < used; ++i) {
        auto value = converter.convert(arguments[i]);
        if (!value) {
            auto& failure = value.error();
            // The message is the thrown value's string, which a promise call puts in its
            // rejection.
            if (failure.kind == js::ConversionFailure::Kind::ScriptException)
                return std::unexpected(ArgumentFailure { js::toString(core.context, failure.exception), failure.exception });
            return std::unexpected(ArgumentFailure { "Argument " + std::to_string(i) + " of " + entry.module->name + "."
                + entry.method->name + " cannot be passed to native code: " + failure.reason });
        }
        values.push_back(std::move(*value));
    }
    return values;
}

JSValueRef rejectedPromise(Core& core, JSValueRef* exception, const Rejection& rejection)
{
    // The error first: nothing but this frame refers to the promise's functions, so no
    // allocation may come between making and calling them.
    js::Held error(core.context, core.makeRejection(rejection));
    JSObjectRef resolve = nullptr, reject = nullptr;
    // If the engine cannot make the promise, it has set *exception, and undefined is returned.
    JSObjectRef promise = JSObjectMakeDeferredPromise(core.context, &resolve, &reject, exception);
    if (!promise)
        return undefined(core.context);
    JSValueRef argument = error.value();
    JSObjectCallAsFunction(core.context, reject, nullptr, 1, &argument, exception);
    return promise;
}

// Settles the script's promise on the script thread, whichever thread settled the pair.
class ScriptPromiseSink final : public PromiseSink {
public:
    // The core is held weakly, so a sink that outlives the runtime settles nothing. The quitting
    // flag is read through a pointer, so the atomic it points to must outlive the sink.
    ScriptPromiseSink(std::weak_ptr<Core> core, const std::atomic<bool>* quitting, JSObjectRef resolve, JSObjectRef reject)
        : core_(std::move(core))
        , quitting_(quitting)
        , resolve_(resolve)
        , reject_(reject)
    {
    }

    void resolved(platform::Value value) override { settle(std::move(value)); }
    void rejected(Rejection rejection) override { settle(std::move(rejection)); }

    // A pair released unanswered still settles the script's promise, as a rejection with code
    // PROMISE_DROPPED.
    void dropped() override
    {
        rejected(Rejection { "PROMISE_DROPPED", "The native module released this call without answering it", std::nullopt });
    }

private:
    // Settlement is handed to the script thread rather than run here, because resolved and
    // rejected may be called on any thread.
    void settle(std::variant<platform::Value, Rejection> outcome)
    {
        // After a quit the script hears nothing more: the settlement is dropped here.
        if (quitting_->load(std::memory_order_relaxed))
            return;
        if (auto core = core_.lock())
            core->thread.settle(Settlement { resolve_, reject_, std::move(outcome) });
    }

    std::weak_ptr<Core> core_;
    const std::atomic<bool>* quitting_;
    JSObjectRef resolve_;
    JSObjectRef reject_;
};

// (token, ...arguments)
JSValueRef nativeCall(JSContextRef context, size_t count, const JSValueRef arguments[], JSValueRef* exception, MethodKind kind)
{
    Core* core = currentCore();
    // The token is shifted by one so it can be checked against the table size as a 1-based id. For
    // example, with three entries, token 2 becomes 3 and reads index 2, while token 3 becomes 4
    // and is refused.
    auto token = ScriptCallbacks::idFromNumber(argNumber(context, count, arguments, 0) + 1);
    if (!token || static_cast<size_t>(*token) > core->methods.size())
        return core->throwTypeError(exception, "not a native method");
    // A copy: converting the arguments runs script, which may reach a module for the first
    // time and so grow the table.
    Core::MethodEntry entry = core->methods[static_cast<size_t>(*token) - 1];
    // Both cases get the same answer: a plain call quietly does nothing, and a promise call gets a
    // promise already rejected with HOST_SHUTDOWN.
    if (core->shuttingDown || !entry.instance) {
        if (kind == MethodKind::Plain)
            return undefined(context);
        return rejectedPromise(*core, exception, Rejection { "HOST_SHUTDOWN", "The host is shutting down", std::nullopt });
    }
    auto values = convertCallArguments(*core, count - 1, arguments + 1, entry);
    // A conversion failure skips prepare and becomes the failed call, carrying the message.
    std::expected<PreparedCall, std::string> call = values ? entry.method->prepare(std::move(*values))
                                                           : std::unexpected(values.error().message);
    // A plain call rethrows a script exception unchanged, throws a TypeError for any other
    // failure, and otherwise queues the call and returns undefined at once with no result.
    if (kind == MethodKind::Plain) {
        if (!values && values.error().scriptException) {
            *exception = values.error().scriptException;
            return undefined(context);
        }
        if (!call)
            return core->throwTypeError(exception, call.error());
        // The quitting flag is checked when the job runs, not when it is queued, so a call still
        // waiting when the script quits never reaches the module.
        entry.queue->async([call = std::move(*call), module = std::move(entry.instance), quitting = core->quitting]() mutable {
            if (!quitting->load(std::memory_order_relaxed))
                call(*module, nullptr);
        });
        return undefined(context);
    }
    // On the promise path, every failure, including a script exception, rejects with
    // INVALID_ARGUMENT instead of throwing.
    if (!call)
        return rejectedPromise(*core, exception, Rejection { "INVALID_ARGUMENT", call.error(), std::nullopt });
    JSObjectRef resolve = nullptr, reject = nullptr;
    JSObjectRef result = JSObjectMakeDeferredPromise(context, &resolve, &reject, exception);
    if (!result)
        return undefined(context);
    // The resolve and reject functions are protected because the sink keeps them beyond this
    // frame, until the call settles on some other thread.
    JSValueProtect(context, resolve);
    JSValueProtect(context, reject);
    auto pair = makePromisePair(std::make_shared<ScriptPromiseSink>(core->weak_from_this(), core->quitting, resolve, reject));
    // A call still queued when the script quits is dropped with its promise.
    entry.queue->async([call = std::move(*call), module = std::move(entry.instance), pair = std::move(pair), quitting = core->quitting]() mutable {
        if (!quitting->load(std::memory_order_relaxed))
            call(*module, &pair);
    });
    return result;
}

JSValueRef nativeCallPromise(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    return nativeCall(context, count, arguments, exception, MethodKind::Promise);
}

JSValueRef nativeCallPlain(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    return nativeCall(context, count, arguments, exception, MethodKind::Plain);
}

// Arguments are (module, event, listener). The checks run in this order: the module exists, the
// host is not shutting down, it is an EventEmitter, the event is among its eventNames, and the
// listener is an object. Reaching a module here creates its instance if none exists yet.
JSValueRef nativeAddListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    Core* core = currentCore();
    std::string moduleName = argString(context, count, arguments, 0);
    std::string event = argString(context, count, arguments, 1);
    auto* info = ModuleRegistry::shared().find(moduleName);
    if (!info)
        return core->throwTypeError(exception, "no such native module: " + moduleName);
    // Zero is returned as the id so the prelude still gets a number to hand back on removal.
    if (core->shuttingDown)
        return JSValueMakeNumber(context, 0); // an inert subscription
    auto emitter = std::dynamic_pointer_cast<EventEmitter>(core->instance(*info));
    if (!emitter)
        return core->throwTypeError(exception, moduleName + " sends no events");
    auto names = emitter->eventNames();
    if (std::find(names.begin(), names.end(), event) == names.end())
        return core->throwTypeError(exception, "\"" + event + "\" is not an event of " + moduleName);
    if (count < 3 || !JSValueIsObject(context, arguments[2]))
        return core->throwTypeError(exception, "a listener must be a function");
    auto id = core->callbacks->addListener(moduleName, event, JSValueToObject(context, arguments[2], nullptr));
    // The count is per module across all of its events, so firstListenerAdded runs only when the
    // module goes from none to one listener.
    if (core->callbacks->listenerCount(moduleName) == 1)
        methodQueue(moduleName).async([emitter] { emitter->firstListenerAdded(); });
    return JSValueMakeNumber(context, static_cast<double>(id));
}

// (id, module): the subscription keeps its module, so that the host keeps nothing for a
// removed one and a repeated removal still reaches the module's hook.
JSValueRef nativeRemoveListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    Core* core = currentCore();
    if (core->shuttingDown)
        return undefined(context);
    // An argument that gives no id removes nothing, but the count check below still runs.
    if (auto id = argId(context, count, arguments, 0))
        core->callbacks->removeListener(*id);
    std::string moduleName = argString(context, count, arguments, 1);
    // Also when none was left before this removal: the hook only clears a flag.
    if (core->callbacks->listenerCount(moduleName) == 0) {
        // existingInstance is used here because removal creates no module instance.
        if (auto emitter = std::dynamic_pointer_cast<EventEmitter>(core->existingInstance(moduleName)))
            methodQueue(moduleName).async([emitter] { emitter->lastListenerRemoved(); });
    }
    return undefined(context);
}

// Null when the component has no launch URL.
JSValueRef nativeLaunchURL(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    auto url = UrlComponent::shared().launchURL();
    return url ? js::makeString(context, *url) : JSValueMakeNull(context);
}

// The URL component is told about each added listener.
JSValueRef nativeAddUrlListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    Core* core = currentCore();
    if (!count || !JSValueIsObject(context, arguments[0]))
        return core->throwTypeError(exception, "a listener must be a function");
    auto id = core->callbacks->addUrlListener(JSValueToObject(context, arguments[0], nullptr));
    UrlComponent::shared().listenerAdded();
    return JSValueMakeNumber(context, static_cast<double>(id));
}

JSValueRef nativeRemoveUrlListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    // The component hears of a removal only when the callbacks actually removed a listener, so an
    // unknown or repeated id changes nothing.
    if (auto id = argId(context, count, arguments, 0); id && currentCore()->callbacks->removeUrlListener(*id))
        UrlComponent::shared().listenerRemoved();
    return undefined(context);
}

// What the script passed to Host.quit, as the script would write it.
std::string describeQuitArgument(JSContextRef context, JSValueRef value)
{
    // For example, a BigInt 5 is shown as 5n, matching how the script writes it.
    if (JSValueIsBigInt(context, value))
        return js::toString(context, value) + "n";
    if (JSValueIsSymbol(context, value))
        return "a symbol";
    // For example, quit("2") is shown as "2" in quotes, and quit(2.5) is shown as 2.5 through the
    // String() path below.
    if (JSValueIsString(context, value) || JSValueIsObject(context, value)) {
        // JSON shows strings quoted and arrays and plain objects as written; what it cannot
        // show (functions, cycles, a throwing toJSON) is shown as String() does.
        JSValueRef exception = nullptr;
        if (JSStringRef json = JSValueCreateJSONString(context, value, 0, &exception)) {
            std::string text = js::toString(json);
            JSStringRelease(json);
            if (!exception)
                return text;
        }
    }
    return js::toString(context, value);
}

// An exit status is a whole number from 0 to 255, given as a number; anything else ends
// the process with status 1 and says why, so that a failure is never reported as success.
// The first request decides: later ones change nothing.
JSValueRef nativeQuit(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    Core* core = currentCore();
    if (core->quitting->load())
        return undefined(context);
    JSValueRef code = count ? arguments[0] : undefined(context);
    // A non-number becomes NaN, which fails every comparison in the range check, so it takes the
    // status-1 branch.
    double requested = JSValueIsNumber(context, code) ? JSValueToNumber(context, code, nullptr) : std::nan("");
    int status = 1;
    // Calling with no argument, or with undefined, quits with status 0. For example, 3 gives 3,
    // while 2.5, -1, 256 and "0" each give 1 and log an error.
    if (JSValueIsUndefined(context, code)) {
        status = 0;
    } else if (requested >= 0 && requested <= 255 && std::trunc(requested) == requested) {
        status = static_cast<int>(requested);
    } else {
        core->log("error", "Host.quit(" + describeQuitArgument(context, code)
                + "): an exit status is a whole number from 0 to 255; the application ends with status 1");
    }
    // Describing the argument may have run script, which may have quit meanwhile.
    if (core->quitting->load())
        return undefined(context);
    // The script is stopped here, before the quit is dispatched.
    core->stopScriptForQuit();
    // The hook is copied out so the main-queue job needs nothing from the core when it runs.
    auto quit = core->options.quit;
    platform::dispatch::MainQueue::async([quit, status] {
        // Without a quit hook in the options, the application is terminated directly.
        if (quit)
            quit(status);
        else
            platform::Application::shared().terminate(status);
    });
    return undefined(context);
}

// The engine string is released once the function is made; the property is set under the same
// name.
void addFunction(JSContextRef context, JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback callback)
{
    JSStringRef string = JSStringCreateWithUTF8CString(name);
    JSObjectRef function = JSObjectMakeFunctionWithCallback(context, string, callback);
    JSStringRelease(string);
    js::setProperty(context, object, name, function);
}

} // namespace

// Installs the fourteen native functions on the object the prelude reads, each under the name the
// prelude uses for it.
void addHostFunctions(JSContextRef context, JSObjectRef native)
{
    addFunction(context, native, "log", nativeLog);
    addFunction(context, native, "reportError", nativeReportError);
    addFunction(context, native, "setTimer", nativeSetTimer);
    addFunction(context, native, "clearTimer", nativeClearTimer);
    addFunction(context, native, "moduleNames", nativeModuleNames);
    addFunction(context, native, "moduleInfo", nativeModuleInfo);
    addFunction(context, native, "callPromise", nativeCallPromise);
    addFunction(context, native, "callPlain", nativeCallPlain);
    addFunction(context, native, "addListener", nativeAddListener);
    addFunction(context, native, "removeListener", nativeRemoveListener);
    addFunction(context, native, "launchURL", nativeLaunchURL);
    addFunction(context, native, "addUrlListener", nativeAddUrlListener);
    addFunction(context, native, "removeUrlListener", nativeRemoveUrlListener);
    addFunction(context, native, "quit", nativeQuit);
}

} // namespace host
