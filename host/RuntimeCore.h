// The state a runtime shares between its life cycle (Runtime.cpp) and the native
// functions the prelude builds the Host global from (HostFunctions.cpp). Internal to the
// host.
//
// Thread contract: the engine fields are touched on the script thread only; `modules`
// under `modulesMutex` from any thread; `shutdownStarted` on the main thread only;
// `quitting` is set on the script thread and read anywhere.
#pragma once

#include "host/EventEmitter.h"
#include "host/ModuleRegistry.h"
#include "host/Promise.h"
#include "host/Runtime.h"
#include "host/ScriptCallbacks.h"
#include "host/ScriptThread.h"
#include "platform/dispatch/SerialQueue.h"

#include <JavaScriptCore/JavaScript.h>
#include <atomic>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

namespace host {

// A flag that is never freed.
std::atomic<bool>* makeQuitFlag();

struct Runtime::Core : std::enable_shared_from_this<Runtime::Core> {
    explicit Core(RuntimeOptions o)
        : options(std::move(o))
    {
    }

    RuntimeOptions options;
    ScriptThread thread;
    bool shutdownStarted = false;

    // Script thread only.
    JSGlobalContextRef context = nullptr;
    JSObjectRef runApplicationFunction = nullptr;
    JSObjectRef settleFunction = nullptr;
    // The engine's own Object.keys and TypeError, taken before any script could replace them.
    JSObjectRef objectKeys = nullptr;
    JSObjectRef typeError = nullptr;
    std::unique_ptr<ScriptCallbacks> callbacks;
    // The methods the script can call, by the number the prelude passes; each keeps its
    // module's instance once made, so that a call needs no lookup.
    struct MethodEntry {
        const ModuleInfo* module;
        const MethodInfo* method;
        std::shared_ptr<Module> instance;
        platform::dispatch::SerialQueue* queue; // the module's method queue
    };
    std::vector<MethodEntry> methods;
    std::map<const MethodInfo*, size_t> methodTokens;
    // From the first step of shutdown on, no method is entered and no listener hook runs.
    bool shuttingDown = false;
    bool stopped = false;
    // From the script's first Host.quit on, nothing of the script runs again: no listener,
    // timer or queued task, no settlement, and calls still queued are not entered. Work
    // queued elsewhere reads it after the runtime may be gone, so it lives for the process
    // (one flag per runtime), and reading it costs a call no reference count.
    std::atomic<bool>* quitting = makeQuitFlag();

    // Any thread.
    mutable std::mutex modulesMutex;
    std::map<std::string, std::shared_ptr<Module>> modules;
    std::shared_ptr<EventSink> eventSink;

    // Runs `work` on the script thread, unless the engine has stopped by then.
    void onScript(std::move_only_function<void(Core&)> work);

    // The module's one instance, made now if the script has not reached it before.
    std::shared_ptr<Module> instance(const ModuleInfo& info);
    std::shared_ptr<Module> existingInstance(const std::string& name) const;

    void fatal(const std::string& text);
    void log(const std::string& level, const std::string& text);
    // True when there was no exception; an exception is a fatal script error.
    bool check(JSValueRef exception);
    void evaluate(const std::string& source, const std::string& sourceURL);

    JSValueRef makeRejection(const Rejection& rejection);
    // Sets `*exception` to a real TypeError with `message`.
    JSValueRef throwTypeError(JSValueRef* exception, const std::string& message);

    // Host.quit's first step, on the script thread: the script runs no more and reaches no
    // module.
    void stopScriptForQuit();

    // Settles the promises that are ready, in order, in one engine entry.
    void settle(std::vector<Settlement>& batch);

    void createContext();
    void destroyContext();
};

// The runtime whose script thread this is; set on that thread while the engine lives.
Runtime::Core* currentCore();

// Installs the native functions of the `native` object the prelude receives.
void addHostFunctions(JSContextRef context, JSObjectRef native);

} // namespace host
