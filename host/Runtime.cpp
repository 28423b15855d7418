#include "host/Runtime.h"

#include "host/EventEmitter.h"
#include "host/HostPrelude.h"
#include "host/JSConversion.h"
#include "host/MethodQueue.h"
#include "host/ModuleRegistry.h"
#include "host/ScriptThread.h"
#include "host/UrlComponent.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Data.h"
#include "platform/ui/Application.h"

#include <JavaScriptCore/JavaScript.h>
#include <algorithm>
#include <cmath>
#include <expected>
#include <cassert>
#include <cstdio>
#include <future>
#include <glib.h>
#include <map>
#include <mutex>
#include <unistd.h>

// The engine's own main-thread state (its main run loop, which its memory-pressure and
// garbage-collection timers use) must be set up on the real main thread before any
// context exists; the C API does not do it by itself.
namespace WTF {
void initializeMainThread();
}

namespace host {

struct Runtime::Core : std::enable_shared_from_this<Runtime::Core> {
    explicit Core(RuntimeOptions o)
        : options(std::move(o))
    {
    }

    RuntimeOptions options;
    ScriptThread thread;

    // Script thread only.
    JSGlobalContextRef context = nullptr;
    JSObjectRef runApplicationFunction = nullptr;
    bool stopped = false;
    struct Listener {
        std::string module;
        std::string event;
        JSObjectRef function;
    };
    std::map<long, Listener> listeners;
    std::map<long, std::string> subscriptionModules;
    std::map<std::string, int> listenerCounts;
    std::map<long, JSObjectRef> urlListeners;
    struct TimerEntry {
        GSource* source;
        JSObjectRef function;
        bool repeats;
    };
    std::map<long, TimerEntry> timers;
    long nextId = 1;

    // Any thread.
    mutable std::mutex modulesMutex;
    std::map<std::string, std::shared_ptr<Module>> modules;
    std::shared_ptr<EventSink> eventSink;

    void onScript(std::move_only_function<void(Core&)> work)
    {
        thread.async([weak = weak_from_this(), work = std::move(work)]() mutable {
            if (auto core = weak.lock(); core && !core->stopped)
                work(*core);
        });
    }

    std::shared_ptr<Module> instance(const ModuleInfo& info);
    void fatal(const std::string& text);
    void log(const std::string& level, const std::string& text);
    bool check(JSValueRef exception)
    {
        if (!exception)
            return true;
        fatal(js::describeException(context, exception));
        return false;
    }
    void evaluate(const std::string& source, const std::string& sourceURL)
    {
        JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
        JSStringRef url = JSStringCreateWithUTF8CString(sourceURL.c_str());
        JSValueRef exception = nullptr;
        JSEvaluateScript(context, script, nullptr, url, 1, &exception);
        JSStringRelease(script);
        JSStringRelease(url);
        check(exception);
    }
    void createContext();
    void destroyContext();
    JSValueRef makeRejection(const Rejection& rejection);
};

// The runtime whose script thread this is; set on that thread when the engine starts.
static thread_local Runtime::Core* currentCore = nullptr;

namespace {

using Core = Runtime::Core;

// Settles the script's promise on the script thread, whichever thread settled the pair.
class ScriptPromiseSink final : public PromiseSink {
public:
    ScriptPromiseSink(std::weak_ptr<Core> core, JSObjectRef resolve, JSObjectRef reject)
        : core_(std::move(core))
        , resolve_(resolve)
        , reject_(reject)
    {
    }

    void resolved(platform::Value value) override
    {
        settle([value = std::move(value)](Core& core, JSObjectRef resolve) {
            JSValueRef argument = js::fromValue(core.context, value);
            JSValueRef exception = nullptr;
            JSObjectCallAsFunction(core.context, resolve, nullptr, 1, &argument, &exception);
            core.check(exception);
        }, true);
    }

    void rejected(Rejection rejection) override
    {
        settle([rejection = std::move(rejection)](Core& core, JSObjectRef reject) {
            JSValueRef argument = core.makeRejection(rejection);
            JSValueRef exception = nullptr;
            JSObjectCallAsFunction(core.context, reject, nullptr, 1, &argument, &exception);
            core.check(exception);
        }, false);
    }

    void dropped() override
    {
        rejected(Rejection { "PROMISE_DROPPED", "The native module released this call without answering it", std::nullopt });
    }

private:
    template<class F>
    void settle(F work, bool useResolve)
    {
        auto core = core_.lock();
        if (!core)
            return;
        core->onScript([work = std::move(work), useResolve, resolve = resolve_, reject = reject_](Core& core) mutable {
            work(core, useResolve ? resolve : reject);
            JSValueUnprotect(core.context, resolve);
            JSValueUnprotect(core.context, reject);
        });
    }

    std::weak_ptr<Core> core_;
    JSObjectRef resolve_;
    JSObjectRef reject_;
};

class ScriptEventSink final : public EventSink {
public:
    explicit ScriptEventSink(std::weak_ptr<Core> core)
        : core_(std::move(core))
    {
    }

    void deliver(const std::string& module, const std::string& event, platform::Dictionary body) override
    {
        auto core = core_.lock();
        if (!core)
            return;
        core->onScript([module, event, body = std::move(body)](Core& core) {
            // Listeners present now get it; one added later never does.
            std::vector<JSObjectRef> targets;
            for (auto& [id, listener] : core.listeners) {
                if (listener.module == module && listener.event == event)
                    targets.push_back(listener.function);
            }
            if (targets.empty())
                return;
            JSValueRef argument = js::fromValue(core.context, platform::Value(body));
            for (auto function : targets) {
                JSValueRef exception = nullptr;
                JSObjectCallAsFunction(core.context, function, nullptr, 1, &argument, &exception);
                if (!core.check(exception) || core.stopped)
                    return;
            }
        });
    }

private:
    std::weak_ptr<Core> core_;
};

// Native functions the prelude builds the Host global from.

JSValueRef throwTypeError(JSContextRef context, JSValueRef* exception, const std::string& message)
{
    JSValueRef argument = js::makeString(context, message);
    JSObjectRef error = JSObjectMakeError(context, 1, &argument, nullptr);
    js::setProperty(context, error, "name", js::makeString(context, "TypeError"));
    *exception = error;
    return JSValueMakeUndefined(context);
}

std::string argString(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index)
{
    return index < count ? js::toString(context, arguments[index]) : std::string();
}

JSValueRef nativeLog(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    currentCore->log(argString(context, count, arguments, 0), argString(context, count, arguments, 1));
    return JSValueMakeUndefined(context);
}

JSValueRef nativeReportError(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    currentCore->fatal(js::describeException(context, count ? arguments[0] : JSValueMakeUndefined(context)));
    return JSValueMakeUndefined(context);
}

gboolean fireTimer(gpointer data)
{
    long id = GPOINTER_TO_SIZE(data);
    Core* core = currentCore;
    if (!core || core->stopped)
        return G_SOURCE_REMOVE;
    auto it = core->timers.find(id);
    if (it == core->timers.end())
        return G_SOURCE_REMOVE;
    JSObjectRef function = it->second.function;
    bool repeats = it->second.repeats;
    JSValueProtect(core->context, function); // the callback may clear its own timer
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(core->context, function, nullptr, 0, nullptr, &exception);
    JSValueUnprotect(core->context, function);
    core->check(exception);
    if (core->stopped)
        return G_SOURCE_REMOVE;
    it = core->timers.find(id);
    if (it == core->timers.end())
        return G_SOURCE_REMOVE;
    if (repeats)
        return G_SOURCE_CONTINUE;
    JSValueUnprotect(core->context, it->second.function);
    g_source_unref(it->second.source);
    core->timers.erase(it);
    return G_SOURCE_REMOVE;
}

JSValueRef nativeSetTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    if (count < 3 || !JSValueIsObject(context, arguments[0]))
        return throwTypeError(context, exception, "a timer needs a function");
    Core* core = currentCore;
    JSObjectRef function = JSValueToObject(context, arguments[0], nullptr);
    double ms = JSValueToNumber(context, arguments[1], nullptr);
    bool repeats = JSValueToBoolean(context, arguments[2]);
    guint interval = std::isfinite(ms) && ms > 0 ? static_cast<guint>(std::min(ms, 2147483647.0)) : 0;
    long id = core->nextId++;
    GSource* source = g_timeout_source_new(interval);
    g_source_set_name(source, "velmarin.script-timer");
    g_source_set_callback(source, fireTimer, GSIZE_TO_POINTER(id), nullptr);
    JSValueProtect(context, function);
    core->timers[id] = { source, function, repeats };
    g_source_attach(source, core->thread.context());
    return JSValueMakeNumber(context, static_cast<double>(id));
}

JSValueRef nativeClearTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    Core* core = currentCore;
    if (count) {
        long id = static_cast<long>(JSValueToNumber(context, arguments[0], nullptr));
        if (auto it = core->timers.find(id); it != core->timers.end()) {
            g_source_destroy(it->second.source);
            g_source_unref(it->second.source);
            JSValueUnprotect(context, it->second.function);
            core->timers.erase(it);
        }
    }
    return JSValueMakeUndefined(context);
}

JSValueRef nativeModuleNames(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    std::vector<JSValueRef> names;
    for (auto& info : ModuleRegistry::shared().modules())
        names.push_back(js::makeString(context, info.name));
    return JSObjectMakeArray(context, names.size(), names.data(), nullptr);
}

JSValueRef nativeModuleInfo(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    auto* info = ModuleRegistry::shared().find(argString(context, count, arguments, 0));
    if (!info)
        return throwTypeError(context, exception, "no such native module");
    currentCore->instance(*info);
    std::vector<JSValueRef> methods;
    for (auto& method : info->methods) {
        JSValueRef pair[] = { js::makeString(context, method.name),
            js::makeString(context, method.kind == MethodKind::Promise ? "promise" : "plain") };
        methods.push_back(JSObjectMakeArray(context, 2, pair, nullptr));
    }
    JSObjectRef result = JSObjectMake(context, nullptr, nullptr);
    js::setProperty(context, result, "methods", JSObjectMakeArray(context, methods.size(), methods.data(), nullptr));
    return result;
}

// Converts a call's arguments; the error text names the one the host cannot pass.
std::expected<std::vector<platform::Value>, std::string> convertCallArguments(JSContextRef context, JSValueRef array,
    const std::string& where)
{
    std::vector<platform::Value> values;
    JSObjectRef object = JSValueToObject(context, array, nullptr);
    unsigned length = object ? static_cast<unsigned>(JSValueToNumber(context, js::getProperty(context, object, "length"), nullptr)) : 0;
    for (unsigned i = 0; i < length; ++i) {
        auto value = js::toValue(context, JSObjectGetPropertyAtIndex(context, object, i, nullptr));
        if (!value)
            return std::unexpected("Argument " + std::to_string(i) + " of " + where + " cannot be passed to native code");
        values.push_back(std::move(*value));
    }
    return values;
}

JSValueRef nativeCall(JSContextRef context, size_t count, const JSValueRef arguments[], JSValueRef* exception, bool promise)
{
    Core* core = currentCore;
    std::string moduleName = argString(context, count, arguments, 0);
    std::string methodName = argString(context, count, arguments, 1);
    auto* info = ModuleRegistry::shared().find(moduleName);
    auto* method = info ? info->method(methodName) : nullptr;
    if (!method)
        return throwTypeError(context, exception, moduleName + "." + methodName + " is not a native method");
    std::string where = moduleName + "." + methodName;
    auto values = convertCallArguments(context, count > 2 ? arguments[2] : JSValueMakeUndefined(context), where);
    std::expected<PreparedCall, std::string> call = values ? method->prepare(moduleName, std::move(*values))
                                                           : std::unexpected(values.error());
    if (!promise) {
        if (!call)
            return throwTypeError(context, exception, call.error());
        auto module = core->instance(*info);
        methodQueue().async([call = std::move(*call), module]() mutable { call(*module, nullptr); });
        return JSValueMakeUndefined(context);
    }
    JSObjectRef resolve = nullptr, reject = nullptr;
    JSObjectRef result = JSObjectMakeDeferredPromise(context, &resolve, &reject, exception);
    if (!result)
        return JSValueMakeUndefined(context);
    JSValueProtect(context, resolve);
    JSValueProtect(context, reject);
    auto pair = makePromisePair(std::make_shared<ScriptPromiseSink>(core->weak_from_this(), resolve, reject));
    if (!call) {
        pair.second("INVALID_ARGUMENT", call.error());
        return result;
    }
    auto module = core->instance(*info);
    methodQueue().async([call = std::move(*call), module, pair = std::move(pair)]() mutable {
        call(*module, &pair);
    });
    return result;
}

JSValueRef nativeCallPromise(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    return nativeCall(context, count, arguments, exception, true);
}

JSValueRef nativeCallPlain(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    return nativeCall(context, count, arguments, exception, false);
}

JSValueRef nativeAddListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    Core* core = currentCore;
    std::string moduleName = argString(context, count, arguments, 0);
    std::string event = argString(context, count, arguments, 1);
    auto* info = ModuleRegistry::shared().find(moduleName);
    if (!info)
        return throwTypeError(context, exception, "no such native module: " + moduleName);
    auto emitter = std::dynamic_pointer_cast<EventEmitter>(core->instance(*info));
    if (!emitter)
        return throwTypeError(context, exception, moduleName + " sends no events");
    auto names = emitter->eventNames();
    if (std::find(names.begin(), names.end(), event) == names.end())
        return throwTypeError(context, exception, "\"" + event + "\" is not an event of " + moduleName);
    if (count < 3 || !JSValueIsObject(context, arguments[2]))
        return throwTypeError(context, exception, "a listener must be a function");
    JSObjectRef function = JSValueToObject(context, arguments[2], nullptr);
    JSValueProtect(context, function);
    long id = core->nextId++;
    core->listeners[id] = { moduleName, event, function };
    core->subscriptionModules[id] = moduleName;
    if (++core->listenerCounts[moduleName] == 1)
        methodQueue().async([emitter] { emitter->firstListenerAdded(); });
    return JSValueMakeNumber(context, static_cast<double>(id));
}

JSValueRef nativeRemoveListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    Core* core = currentCore;
    long id = count ? static_cast<long>(JSValueToNumber(context, arguments[0], nullptr)) : 0;
    auto owner = core->subscriptionModules.find(id);
    if (owner == core->subscriptionModules.end())
        return JSValueMakeUndefined(context);
    const std::string& moduleName = owner->second;
    if (auto it = core->listeners.find(id); it != core->listeners.end()) {
        JSValueUnprotect(context, it->second.function);
        core->listeners.erase(it);
        --core->listenerCounts[moduleName];
    }
    // Also when none was left before this removal: the hook only clears a flag.
    if (core->listenerCounts[moduleName] == 0) {
        std::shared_ptr<EventEmitter> emitter;
        {
            std::lock_guard lock(core->modulesMutex);
            emitter = std::dynamic_pointer_cast<EventEmitter>(core->modules[moduleName]);
        }
        if (emitter)
            methodQueue().async([emitter] { emitter->lastListenerRemoved(); });
    }
    return JSValueMakeUndefined(context);
}

JSValueRef nativeLaunchURL(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    auto url = UrlComponent::shared().launchURL();
    return url ? js::makeString(context, *url) : JSValueMakeNull(context);
}

JSValueRef nativeAddUrlListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    if (!count || !JSValueIsObject(context, arguments[0]))
        return throwTypeError(context, exception, "a listener must be a function");
    Core* core = currentCore;
    JSObjectRef function = JSValueToObject(context, arguments[0], nullptr);
    JSValueProtect(context, function);
    long id = core->nextId++;
    core->urlListeners[id] = function;
    UrlComponent::shared().listenerAdded();
    return JSValueMakeNumber(context, static_cast<double>(id));
}

JSValueRef nativeRemoveUrlListener(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    Core* core = currentCore;
    long id = count ? static_cast<long>(JSValueToNumber(context, arguments[0], nullptr)) : 0;
    if (auto it = core->urlListeners.find(id); it != core->urlListeners.end()) {
        JSValueUnprotect(context, it->second);
        core->urlListeners.erase(it);
        UrlComponent::shared().listenerRemoved();
    }
    return JSValueMakeUndefined(context);
}

JSValueRef nativeQuit(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    int code = count ? static_cast<int>(JSValueToNumber(context, arguments[0], nullptr)) : 0;
    auto quit = currentCore->options.quit;
    platform::dispatch::MainQueue::async([quit, code] {
        if (quit)
            quit(code);
        else
            platform::Application::shared().terminate(code);
    });
    return JSValueMakeUndefined(context);
}

void addFunction(JSContextRef context, JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback callback)
{
    JSStringRef string = JSStringCreateWithUTF8CString(name);
    JSObjectRef function = JSObjectMakeFunctionWithCallback(context, string, callback);
    JSStringRelease(string);
    js::setProperty(context, object, name, function);
}

} // namespace

std::shared_ptr<Module> Core::instance(const ModuleInfo& info)
{
    {
        std::lock_guard lock(modulesMutex);
        if (auto it = modules.find(info.name); it != modules.end())
            return it->second;
    }
    std::shared_ptr<Module> made;
    if (info.needsMainThreadSetup && !platform::dispatch::isMainThread())
        platform::dispatch::MainQueue::sync([&] { made = info.factory(); });
    else
        made = info.factory();
    if (auto emitter = std::dynamic_pointer_cast<EventEmitter>(made))
        emitter->setEventSink(info.name, eventSink);
    std::lock_guard lock(modulesMutex);
    auto [it, inserted] = modules.emplace(info.name, made);
    return it->second;
}

void Core::fatal(const std::string& text)
{
    if (options.fatalError) {
        auto handler = options.fatalError;
        platform::dispatch::MainQueue::async([handler, text] { handler(text); });
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    _exit(70);
}

void Core::log(const std::string& level, const std::string& text)
{
    if (options.log) {
        options.log(level, text);
        return;
    }
    std::string line = text + "\n";
    if (fwrite(line.data(), 1, line.size(), stderr) != line.size()) { }
    std::fflush(stderr);
}

JSValueRef Core::makeRejection(const Rejection& rejection)
{
    JSValueRef message = js::makeString(context, rejection.message.value_or(""));
    JSObjectRef error = JSObjectMakeError(context, 1, &message, nullptr);
    js::setProperty(context, error, "code", js::makeString(context, rejection.code));
    if (rejection.error) {
        JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
        js::setProperty(context, native, "domain", js::makeString(context, rejection.error->domain));
        js::setProperty(context, native, "code", JSValueMakeNumber(context, static_cast<double>(rejection.error->code)));
        js::setProperty(context, native, "description",
            rejection.error->localizedDescription ? js::makeString(context, *rejection.error->localizedDescription)
                                                  : JSValueMakeNull(context));
        js::setProperty(context, error, "nativeError", native);
    }
    return error;
}

void Core::createContext()
{
    currentCore = this;
    context = JSGlobalContextCreate(nullptr);
    JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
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
    js::setProperty(context, native, "headless", JSValueMakeBoolean(context, options.headless));
    js::setProperty(context, native, "resourcePath", js::makeString(context, options.resourcePath));

    JSStringRef source = JSStringCreateWithUTF8CString(hostPreludeSource());
    JSStringRef url = JSStringCreateWithUTF8CString("velmarin:host-prelude.js");
    JSValueRef exception = nullptr;
    JSValueRef factory = JSEvaluateScript(context, source, nullptr, url, 1, &exception);
    JSStringRelease(source);
    JSStringRelease(url);
    if (!check(exception))
        return;
    JSValueRef arguments[] = { JSContextGetGlobalObject(context), native };
    JSValueRef run = JSObjectCallAsFunction(context, JSValueToObject(context, factory, nullptr), nullptr, 2, arguments, &exception);
    if (!check(exception))
        return;
    runApplicationFunction = JSValueToObject(context, run, nullptr);
    JSValueProtect(context, runApplicationFunction);
}

void Core::destroyContext()
{
    stopped = true;
    for (auto& [id, timer] : timers) {
        g_source_destroy(timer.source);
        g_source_unref(timer.source);
        JSValueUnprotect(context, timer.function);
    }
    timers.clear();
    for (auto& [id, listener] : listeners)
        JSValueUnprotect(context, listener.function);
    listeners.clear();
    for (auto& [id, function] : urlListeners) {
        JSValueUnprotect(context, function);
        UrlComponent::shared().listenerRemoved();
    }
    urlListeners.clear();
    if (runApplicationFunction)
        JSValueUnprotect(context, runApplicationFunction);
    runApplicationFunction = nullptr;
    {
        std::lock_guard lock(modulesMutex);
        modules.clear();
    }
    if (context)
        JSGlobalContextRelease(context);
    context = nullptr;
    currentCore = nullptr;
}

Runtime::Runtime(RuntimeOptions options)
    : core_(std::make_shared<Core>(std::move(options)))
{
}

Runtime::~Runtime()
{
    shutdown();
}

std::shared_ptr<Runtime> Runtime::create(RuntimeOptions options)
{
    std::shared_ptr<Runtime> runtime(new Runtime(std::move(options)));
    runtime->start();
    return runtime;
}

void Runtime::start()
{
    static std::once_flag engineInitialised;
    std::call_once(engineInitialised, [] {
        if (platform::dispatch::isMainThread())
            WTF::initializeMainThread();
        else
            platform::dispatch::MainQueue::sync([] { WTF::initializeMainThread(); });
    });
    core_->eventSink = std::make_shared<ScriptEventSink>(core_);
    UrlComponent::shared().attach(weak_from_this());
    // Modules that need main-thread set-up are made now, on the main thread, so the script
    // thread never has to wait for a main thread that may be waiting for it.
    for (auto& info : ModuleRegistry::shared().modules()) {
        if (info.needsMainThreadSetup) {
            if (platform::dispatch::isMainThread())
                core_->instance(info);
            else
                platform::dispatch::MainQueue::sync([&] { core_->instance(info); });
        }
    }
    core_->onScript([](Core& core) { core.createContext(); });
}

void Runtime::loadScript(const std::optional<platform::Url>& location)
{
    core_->onScript([location](Core& core) {
        if (!location || !location->path()) {
            core.fatal("Velmarin cannot start: the application bundle has no script "
                       "(Resources/main.jsbundle is missing).");
            return;
        }
        auto data = platform::dataWithContentsOfFile(*location->path());
        if (!data) {
            core.fatal("Velmarin cannot start: the script " + *location->path() + " cannot be read.");
            return;
        }
        core.evaluate(std::string(data->begin(), data->end()), location->absoluteString());
    });
}

void Runtime::evaluateScript(std::string source, std::string sourceURL)
{
    core_->onScript([source = std::move(source), sourceURL = std::move(sourceURL)](Core& core) {
        core.evaluate(source, sourceURL);
    });
}

void Runtime::runApplication(std::string name, platform::Dictionary initialProperties)
{
    core_->onScript([name = std::move(name), properties = std::move(initialProperties)](Core& core) {
        if (!core.runApplicationFunction)
            return;
        JSValueRef arguments[] = { js::makeString(core.context, name), js::fromValue(core.context, platform::Value(properties)) };
        JSValueRef exception = nullptr;
        JSObjectCallAsFunction(core.context, core.runApplicationFunction, nullptr, 2, arguments, &exception);
        core.check(exception);
    });
}

void Runtime::deliverUrl(std::string url)
{
    core_->onScript([url = std::move(url)](Core& core) {
        std::vector<JSObjectRef> targets;
        for (auto& [id, function] : core.urlListeners)
            targets.push_back(function);
        JSValueRef argument = js::makeString(core.context, url);
        for (auto function : targets) {
            JSValueRef exception = nullptr;
            JSObjectCallAsFunction(core.context, function, nullptr, 1, &argument, &exception);
            if (!core.check(exception) || core.stopped)
                return;
        }
    });
}

std::shared_ptr<Module> Runtime::moduleInstance(const std::string& name) const
{
    std::lock_guard lock(core_->modulesMutex);
    auto it = core_->modules.find(name);
    return it == core_->modules.end() ? nullptr : it->second;
}

void Runtime::shutdown()
{
    if (!core_ || core_->stopped)
        return;
    // Modules that still have listeners hear that they have none, on the method queue,
    // before they are released.
    std::promise<void> hooksDone;
    auto done = hooksDone.get_future();
    core_->thread.async([core = core_, &hooksDone] {
        std::vector<std::shared_ptr<EventEmitter>> listening;
        if (!core->stopped) {
            std::lock_guard lock(core->modulesMutex);
            for (auto& [name, count] : core->listenerCounts) {
                if (count > 0) {
                    if (auto emitter = std::dynamic_pointer_cast<EventEmitter>(core->modules[name]))
                        listening.push_back(emitter);
                }
            }
        }
        methodQueue().async([listening = std::move(listening), &hooksDone] {
            for (auto& emitter : listening)
                emitter->lastListenerRemoved();
            hooksDone.set_value();
        });
    });
    // Keep the main queue moving while we wait: method-queue work may hand tasks to it.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(g_main_context_default(), FALSE);
    std::promise<void> released;
    auto releasedDone = released.get_future();
    core_->thread.async([core = core_, &released] {
        if (!core->stopped)
            core->destroyContext();
        released.set_value();
    });
    releasedDone.wait();
    core_->thread.stop();
}

} // namespace host
