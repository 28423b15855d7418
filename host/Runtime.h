// The host's runtime: JavaScriptCore on the script thread, the `Host` global the script
// sees, module instances, promise settlement and event delivery. It works without the
// application delegate, so tests can load a script, run it and pump the queues.
//
// Thread contract: create, start and shut down on the main thread. Scripts, promise
// settlement, timers and event delivery run on the script thread; exported methods and
// listener hooks are entered on their module's method queue; modules that need main-thread set-up
// are made on the main thread while the runtime starts.
#pragma once

#include "platform/foundation/Url.h"
#include "platform/foundation/Value.h"

typedef struct OpaqueJSContext* JSGlobalContextRef;

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace host {

class Module;

struct RuntimeOptions {
    bool headless = true;
    std::string resourcePath;
    // Host.quit(code), with the status of the script's first request; from that request on
    // the script runs no more. Called on the main thread.
    std::function<void(int)> quit;
    // An uncaught script error, with its stack, or a script that cannot be loaded. Called
    // on the main thread. The default prints it and ends the process with status 70.
    std::function<void(const std::string&)> fatalError;
    // console output, one line per call; the default writes to standard error.
    std::function<void(const std::string& level, const std::string& text)> log;
    // Tests only: called on the script thread once the engine context exists, before the
    // prelude and any script run, to add functions of their own.
    std::function<void(JSGlobalContextRef)> contextCreated;
};

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    static std::shared_ptr<Runtime> create(RuntimeOptions options);
    ~Runtime();

    // Queues loading the script at `location` (a file URL) on the script thread; a
    // missing location or unreadable file is a fatal error.
    void loadScript(const std::optional<platform::Url>& location);
    void evaluateScript(std::string source, std::string sourceURL);
    // Queues running the application the script registered under `name`.
    void runApplication(std::string name, platform::Dictionary initialProperties);

    // Delivers a URL to the script's URL listeners (from the URL component).
    void deliverUrl(std::string url);

    // Calls lastListenerRemoved on modules that still have listeners, releases the
    // modules, stops the engine and the script thread. Safe to call twice. From its first
    // step on the script reaches no module: promise methods reject "HOST_SHUTDOWN", plain
    // methods, listener additions and removals do nothing.
    void shutdown();

    // How many of the script's listeners, timers and their bookkeeping entries the host
    // holds now (tests check that removals leave nothing behind).
    size_t retainedCallbackCount();

    struct Core;

private:
    explicit Runtime(RuntimeOptions options);
    void start();

    std::shared_ptr<Core> core_;
};

} // namespace host
