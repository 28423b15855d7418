// The application delegate role, and the registry through which the application object
// makes the delegate class that the bundle's Info.ini names (DelegateClass). No code of
// the system constructs its delegate itself.
//
// Thread contract: the application object calls every operation on the main thread.
#pragma once

#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

struct Notification {
    std::string name;
    Dictionary userInfo;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching(const Notification&) { }
    virtual void applicationDidFinishLaunching(const Notification&) { }
    virtual void applicationWillTerminate(const Notification&) { }
};

class DelegateClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<ApplicationDelegate>()>;
    // Registration runs at load time; a later registration of a name replaces the earlier.
    static void add(const std::string& className, Factory factory);
    static bool contains(const std::string& className);
    // nullptr for a class that is not registered.
    static std::shared_ptr<ApplicationDelegate> make(const std::string& className);
};

template<class D>
struct DelegateClassRegistrar {
    explicit DelegateClassRegistrar(const char* className)
    {
        DelegateClassRegistry::add(className, [] { return std::make_shared<D>(); });
    }
};

// Runs the application: reads the bundle's Info.ini, makes the delegate it names, calls
// its launch operations, turns URL arguments of the bundle's schemes into get-URL events,
// and runs the main run loop until the application ends. Returns the exit status.
//
// Order: applicationWillFinishLaunching, then one get-URL event per URL argument (in
// argument order), then applicationDidFinishLaunching, then the main run loop; when the
// loop ends, applicationWillTerminate. A URL that opened the application is thus known
// before launching completes. `Application::shared().terminate(status)` ends the loop
// (also when called during launching) and ApplicationMain returns `status`.
//
// With a display the application is a GtkApplication with one instance per user and
// session bus: a later launch hands its arguments to the running instance, whose URL
// arguments become get-URL events there, and exits 0. The application id is
// "org.velmarin.<Name>", <Name> from the bundle's Info.ini. Without a session bus
// each launch runs on its own; without a display a plain GLib main loop runs.
//
// A bundle that names no delegate class, or one that is not linked in, ends at once
// with a message on standard error and status 1. Must be called on the main thread.
int ApplicationMain(int argc, char** argv);

} // namespace platform

#define PLATFORM_REGISTER_DELEGATE_CLASS(Class) \
    static const ::platform::DelegateClassRegistrar<Class> platformDelegateRegistrar_##Class(#Class);
