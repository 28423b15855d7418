/*
 * Runs one engine context on a dedicated script thread and drives it for the host. Start-up sets
 * up the engine's main-thread state once per process, makes the modules that need main-thread
 * set-up, then queues context creation. Later requests (load, evaluate, run application, deliver
 * URL) become tasks on that thread through onScript. Settlements of promise methods arrive in
 * batches and go to the prelude's settle function. Module events reach script through a sink that
 * holds the core only weakly. Shutdown first lets listening modules hear on their method queues
 * that their last listener is gone, pumping the main loop while it waits, then releases the
 * context on the script thread and stops that thread.
 */
#include "host/Runtime.h"

#include "host/HostPrelude.h"
#include "host/JSConversion.h"
#include "host/MethodQueue.h"
#include "host/RuntimeCore.h"
#include "host/UrlComponent.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Data.h"

#include <cstdio>
#include <deque>
#include <future>
#include <glib.h>
#include <unistd.h>

// The engine's own main-thread state (its main run loop, which its memory-pressure and
// garbage-collection timers use) must be set up on the real main thread before any
// context exists; the C API does not do it by itself.
namespace WTF {
void initializeMainThread();
}

namespace host {

// Set by createContext and cleared by destroyContext on the script thread, so currentCore is null
// on any other thread and before or after a context exists.
static thread_local Runtime::Core* scriptThreadCore = nullptr;

Runtime::Core* currentCore()
{
    return scriptThreadCore;
}

// Each call adds one flag that is never freed. A deque keeps existing elements at fixed addresses
// when it grows at the end, so every returned pointer stays valid for the life of the process.
std::atomic<bool>* makeQuitFlag()
{
    static std::mutex mutex;
    static auto* flags = new std::deque<std::atomic<bool>>;
    std::lock_guard lock(mutex);
    return &flags->emplace_back(false);
}

namespace {

using Core = Runtime::Core;

// How long shutdown after Host.quit waits for listener hooks behind a module's running call.
constexpr auto QuitGrace = std::chrono::milliseconds(300);

// Holds the core weakly, so a module that keeps this sink does not keep a released runtime alive;
// events sent after the core is gone are dropped.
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
            // Tested on the script thread when the task runs, not when the event was sent, so an
            // event whose module lost its last listener meanwhile is dropped before its body is
            // converted.
            if (core.callbacks->listenerCount(module) == 0)
                return;
            core.callbacks->deliver(module, event, js::fromValue(core.context, platform::Value(body)));
        });
    }

private:
    std::weak_ptr<Core> core_;
};

} // namespace

// The check happens when the task runs, not when it is queued: work queued before the context was
// destroyed or a quit began is skipped without notice.
void Core::onScript(std::move_only_function<void(Core&)> work)
{
    thread.async([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto core = weak.lock(); core && !core->stopped && !core->quitting->load())
            work(*core);
    });
}

// Raises the shared quit flag first, which onScript tasks and settle test before doing anything,
// then marks shutdown and halts the callbacks.
void Core::stopScriptForQuit()
{
    quitting->store(true);
    shuttingDown = true;
    callbacks->halt();
}

// Returns true when there is no exception. Otherwise it reports the exception as fatal, which
// without a fatalError handler ends the process, and returns false so the caller abandons the
// step.
bool Core::check(JSValueRef exception)
{
    if (!exception)
        return true;
    fatal(js::describeException(context, exception));
    return false;
}

void Core::evaluate(const std::string& source, const std::string& sourceURL)
{
    JSStringRef script = js::createString(source);
    JSStringRef url = js::createString(sourceURL);
    JSValueRef exception = nullptr;
    // The result is discarded; only an exception matters here.
    JSEvaluateScript(context, script, nullptr, url, 1, &exception);
    JSStringRelease(script);
    JSStringRelease(url);
    check(exception);
}

// Looks up without creating, so shutdown reaches only modules that already exist.
std::shared_ptr<Module> Core::existingInstance(const std::string& name) const
{
    std::lock_guard lock(modulesMutex);
    auto it = modules.find(name);
    return it == modules.end() ? nullptr : it->second;
}

JSValueRef Core::throwTypeError(JSValueRef* exception, const std::string& message)
{
    JSValueRef argument = js::makeString(context, message);
    JSValueRef thrown = nullptr;
    // If constructing the TypeError throws, that thrown value is passed out instead, so the caller
    // receives an exception either way; undefined is the accompanying return value.
    JSObjectRef error = JSObjectCallAsConstructor(context, typeError, 1, &argument, &thrown);
    *exception = error ? error : thrown;
    return JSValueMakeUndefined(context);
}

// Looks in the map under the lock; on a miss the factory runs with the lock released, so a wait on
// the main queue never happens while the lock is held.
std::shared_ptr<Module> Core::instance(const ModuleInfo& info)
{
    {
        std::lock_guard lock(modulesMutex);
        if (auto it = modules.find(info.name); it != modules.end())
            return it->second;
    }
    std::shared_ptr<Module> made;
    // Start-up normally makes these modules already; if one is missing here, its factory still
    // runs only on the main thread, and this thread waits for it.
    if (info.needsMainThreadSetup && !platform::dispatch::isMainThread())
        platform::dispatch::MainQueue::sync([&] { made = info.factory(); });
    else
        made = info.factory();
    // The sink is set before the instance goes into the map, so no caller finds an emitter that
    // lacks one.
    if (auto emitter = std::dynamic_pointer_cast<EventEmitter>(made))
        emitter->setEventSink(info.name, eventSink);
    std::lock_guard lock(modulesMutex);
    // emplace leaves an entry made meanwhile by another thread in place; every caller gets that
    // same instance, and this one is dropped.
    auto [it, inserted] = modules.emplace(info.name, made);
    return it->second;
}

// With a handler, the text goes to it on the main queue and the script thread carries on. Without
// one, the text goes to stderr and _exit ends the process at once with status 70, skipping
// destructors and exit handlers.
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
    // A short or failed write to stderr is ignored.
    if (fwrite(line.data(), 1, line.size(), stderr) != line.size()) { }
    std::fflush(stderr);
}

// Builds an Error whose message is the rejection's message, or empty when there is none, plus a
// code property. When a platform error is given, a nativeError object carries its domain, numeric
// code and description, which is null when absent.
JSValueRef Core::makeRejection(const Rejection& rejection)
{
    JSValueRef message = js::makeString(context, rejection.message.value_or(""));
    JSObjectRef error = JSObjectMakeError(context, 1, &message, nullptr);
    // Setting a property may run the script's setters, which allocate.
    js::Held heldError(context, error);
    js::setProperty(context, error, "code", js::makeString(context, rejection.code));
    if (rejection.error) {
        JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
        // Held for the same reason as the error, until it is stored on the error.
        js::Held heldNative(context, native);
        js::setProperty(context, native, "domain", js::makeString(context, rejection.error->domain));
        js::setProperty(context, native, "code", JSValueMakeNumber(context, static_cast<double>(rejection.error->code)));
        js::setProperty(context, native, "description",
            rejection.error->localizedDescription ? js::makeString(context, *rejection.error->localizedDescription)
                                                  : JSValueMakeNull(context));
        js::setProperty(context, error, "nativeError", native);
    }
    return error;
}

void Core::settle(std::vector<Settlement>& batch)
{
    // After the engine stopped, the functions are gone with their context; after a quit
    // the script hears nothing more.
    if (stopped || !settleFunction || quitting->load())
        return;
    // [function, argument, function, argument, ...]. The functions are protected until
    // they have run; each value that the collector could free is protected from when it
    // is made (making the next may run script, a setter on Error.prototype, and collect),
    // since this native array is nothing the collector sees.
    std::vector<JSValueRef> values;
    // Two slots per settlement, the chosen function and then its value; a batch of 3 gives 6
    // entries.
    values.reserve(2 * batch.size());
    std::vector<JSValueRef> held;
    for (auto& settlement : batch) {
        bool resolves = std::holds_alternative<platform::Value>(settlement.outcome);
        JSValueRef value = resolves ? js::fromValue(context, std::get<platform::Value>(settlement.outcome))
                                    : makeRejection(std::get<Rejection>(settlement.outcome));
        // Objects and strings are protected while the rest of the batch is built; values of other
        // kinds go into the array unprotected.
        if (JSValueIsObject(context, value) || JSValueIsString(context, value)) {
            JSValueProtect(context, value);
            held.push_back(value);
        }
        // Only the function for the outcome goes into the array, yet both functions of each
        // settlement are unprotected below.
        values.push_back(resolves ? settlement.resolve : settlement.reject);
        values.push_back(value);
    }
    JSValueRef argument = JSObjectMakeArray(context, values.size(), values.data(), nullptr);
    JSValueRef exception = nullptr;
    // One call hands the whole batch to the script's settle function.
    JSObjectCallAsFunction(context, settleFunction, nullptr, 1, &argument, &exception);
    for (JSValueRef value : held)
        JSValueUnprotect(context, value);
    for (auto& settlement : batch) {
        JSValueUnprotect(context, settlement.resolve);
        JSValueUnprotect(context, settlement.reject);
    }
    // The exception is checked only after every protection is released, so a fatal report leaves
    // no value protected.
    check(exception);
}

// Binds this core to the script thread, then makes the context and callbacks. It saves TypeError
// and Object.keys before any script runs and exposes the native object. Finally it evaluates the
// prelude, calls the factory it yields with the global and native objects, and takes
// runApplication and settle from the result.
void Core::createContext()
{
    scriptThreadCore = this;
    context = JSGlobalContextCreate(nullptr);
    callbacks = std::make_unique<ScriptCallbacks>(context, thread.context(),
        [this](JSValueRef exception) { return check(exception) && !stopped; });
    JSObjectRef global = JSContextGetGlobalObject(context);
    typeError = JSValueToObject(context, js::getProperty(context, global, "TypeError"), nullptr);
    JSObjectRef object = JSValueToObject(context, js::getProperty(context, global, "Object"), nullptr);
    // Taken before the prelude or any application script runs, so later changes to Object.keys by
    // script do not reach conversion.
    objectKeys = JSValueToObject(context, js::getProperty(context, object, "keys"), nullptr);
    // Protected because only native fields refer to them, and the collector does not find values
    // there.
    JSValueProtect(context, typeError);
    JSValueProtect(context, objectKeys);

    JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
    addHostFunctions(context, native);
    js::setProperty(context, native, "headless", JSValueMakeBoolean(context, options.headless));
    js::setProperty(context, native, "resourcePath", js::makeString(context, options.resourcePath));
    // The embedder's hook sees the context before the prelude runs.
    if (options.contextCreated)
        options.contextCreated(context);

    JSStringRef source = JSStringCreateWithUTF8CString(hostPreludeSource());
    JSStringRef url = JSStringCreateWithUTF8CString("velmarin:host-prelude.js");
    JSValueRef exception = nullptr;
    JSValueRef factory = JSEvaluateScript(context, source, nullptr, url, 1, &exception);
    JSStringRelease(source);
    JSStringRelease(url);
    // On a prelude failure, runApplicationFunction and settleFunction are left unset, so
    // runApplication does nothing and settle returns early.
    if (!check(exception))
        return;
    JSValueRef arguments[] = { global, native };
    JSValueRef run = JSObjectCallAsFunction(context, JSValueToObject(context, factory, nullptr), nullptr, 2, arguments, &exception);
    if (!check(exception))
        return;
    JSObjectRef functions = JSValueToObject(context, run, nullptr);
    runApplicationFunction = JSValueToObject(context, js::getProperty(context, functions, "runApplication"), nullptr);
    settleFunction = JSValueToObject(context, js::getProperty(context, functions, "settle"), nullptr);
    JSValueProtect(context, runApplicationFunction);
    JSValueProtect(context, settleFunction);
}

// Marks the core stopped first, so the callbacks' checker and queued onScript tasks treat it as
// gone. It then drops the callbacks, saved functions, method tables and module instances before
// releasing the context.
void Core::destroyContext()
{
    stopped = true;
    // Counted before the callbacks are destroyed; each URL listener the script still has is
    // reported removed, so the shared component's count falls back.
    for (size_t i = callbacks ? callbacks->urlListenerCount() : 0; i > 0; --i)
        UrlComponent::shared().listenerRemoved();
    callbacks.reset();
    // Each is unprotected once and then nulled, so a second call leaves them alone; the context
    // check below does the same for the context.
    for (JSObjectRef* held : { &runApplicationFunction, &settleFunction, &typeError, &objectKeys }) {
        if (*held)
            JSValueUnprotect(context, *held);
        *held = nullptr;
    }
    methods.clear();
    methodTokens.clear();
    {
        std::lock_guard lock(modulesMutex);
        // Tasks a module handed to other queues keep holding it through shared_from_this after
        // this clear.
        modules.clear();
    }
    if (context)
        JSGlobalContextRelease(context);
    context = nullptr;
    scriptThreadCore = nullptr;
}

Runtime::Runtime(RuntimeOptions options)
    : core_(std::make_shared<Core>(std::move(options)))
{
}

Runtime::~Runtime()
{
    // shutdown returns at once if it already ran, so an explicit shutdown before destruction
    // leaves nothing to do here.
    shutdown();
}

std::shared_ptr<Runtime> Runtime::create(RuntimeOptions options)
{
    std::shared_ptr<Runtime> runtime(new Runtime(std::move(options)));
    // start uses weak_from_this, which needs a shared_ptr to own the runtime, so it cannot run
    // inside the constructor.
    runtime->start();
    return runtime;
}

void Runtime::start()
{
    static std::once_flag engineInitialised;
    // Once per process, on the main thread: directly when already there, otherwise by waiting on
    // the main queue.
    std::call_once(engineInitialised, [] {
        if (platform::dispatch::isMainThread())
            WTF::initializeMainThread();
        else
            platform::dispatch::MainQueue::sync([] { WTF::initializeMainThread(); });
    });
    core_->eventSink = std::make_shared<ScriptEventSink>(core_);
    // Holds the core weakly, so batches that arrive after the core is gone are dropped.
    core_->thread.setSettler([weak = std::weak_ptr<Core>(core_)](std::vector<Settlement>& batch) {
        if (auto core = weak.lock())
            core->settle(batch);
    });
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
    // Queued last, so the context exists before any script task queued after start returns.
    core_->onScript([](Core& core) { core.createContext(); });
}

void Runtime::loadScript(const std::optional<platform::Url>& location)
{
    core_->onScript([location](Core& core) {
        // A missing location, or one without a file path, is fatal; there is nothing to run.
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
        // The file's bytes pass through unchanged; the absolute URL string names the source in
        // error reports.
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
        // Held because converting the properties next may allocate and collect, and the arguments
        // array is a native local that the collector may not see.
        js::Held scriptName(core.context, js::makeString(core.context, name));
        JSValueRef arguments[] = { scriptName.value(), js::fromValue(core.context, platform::Value(properties)) };
        JSValueRef exception = nullptr;
        JSObjectCallAsFunction(core.context, core.runApplicationFunction, nullptr, 2, arguments, &exception);
        core.check(exception);
    });
}

void Runtime::deliverUrl(std::string url)
{
    core_->onScript([url = std::move(url)](Core& core) { core.callbacks->deliverUrl(js::makeString(core.context, url)); });
}

size_t Runtime::retainedCallbackCount()
{
    // After shutdown began, this answers 0 without waiting on a thread that may be stopping. It
    // must not be called on the script thread, whose own queued task could never run while it
    // waits.
    if (core_->shutdownStarted)
        return 0;
    std::promise<size_t> counted;
    auto count = counted.get_future();
    core_->thread.async([core = core_, &counted] { counted.set_value(core->callbacks ? core->callbacks->retainedCount() : 0); });
    return count.get();
}

void Runtime::shutdown()
{
    // A second call, or the destructor after an explicit call, returns here.
    if (!core_ || core_->shutdownStarted)
        return;
    core_->shutdownStarted = true;
    // From this step on the script reaches no module: modules that still have listeners
    // hear that they have none, on their method queues, before they are released, and no
    // call or hook can come after that.
    struct Hooks {
        // left is set on the script thread before any hook is queued, so oneDone cannot reach zero
        // early.
        std::atomic<size_t> left { 0 };
        std::promise<void> done;
        void oneDone()
        {
            if (--left == 0)
                done.set_value();
        }
    };
    auto hooks = std::make_shared<Hooks>();
    auto done = hooks->done.get_future();
    core_->thread.async([core = core_, hooks] {
        std::vector<std::pair<std::string, std::shared_ptr<EventEmitter>>> listening;
        // When the context is already gone, no module is told anything and the wait ends at once.
        if (!core->stopped) {
            core->shuttingDown = true;
            // Only modules that exist and are emitters are told; a name that has listeners but no
            // instance is skipped.
            for (auto& name : core->callbacks->modulesWithListeners()) {
                if (auto emitter = std::dynamic_pointer_cast<EventEmitter>(core->existingInstance(name)))
                    listening.emplace_back(name, emitter);
            }
        }
        if (listening.empty()) {
            hooks->done.set_value();
            return;
        }
        hooks->left = listening.size();
        for (auto& [name, emitter] : listening) {
            // Each hook runs on its module's own serial queue, so it comes after any call of that
            // module already queued there.
            methodQueue(name).async([emitter, hooks] {
                emitter->lastListenerRemoved();
                hooks->oneDone();
            });
        }
    });
    // Keep the main queue moving while we wait: method-queue work may hand tasks to it.
    // After a quit, a module whose call is still running does not hold the end: its hook
    // is left to run after the release, and the process ends meanwhile.
    auto quitDeadline = std::chrono::steady_clock::now() + QuitGrace;
    // Polls each millisecond and runs one non-blocking main-loop iteration between polls, so
    // main-queue tasks the hooks depend on still run when shutdown is called on the main thread.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        // The wait is bounded only after a quit: with a hook stuck behind a long call, it gives up
        // after QuitGrace (300 ms) and moves on to release.
        if (core_->quitting->load() && std::chrono::steady_clock::now() >= quitDeadline)
            break;
        g_main_context_iteration(g_main_context_default(), FALSE);
    }
    std::promise<void> released;
    auto releasedDone = released.get_future();
    // released stays on this stack until the wait below returns, so capturing it by reference
    // holds.
    core_->thread.async([core = core_, &released] {
        if (!core->stopped)
            core->destroyContext();
        released.set_value();
    });
    releasedDone.wait();
    // Stopping comes last, after the release task has run, so the thread stops with no context
    // left.
    core_->thread.stop();
}

} // namespace host
