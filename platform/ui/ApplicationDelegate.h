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
    static void add(const std::string& className, Factory factory);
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
int ApplicationMain(int argc, char** argv);

} // namespace platform

#define PLATFORM_REGISTER_DELEGATE_CLASS(Class) \
    static const ::platform::DelegateClassRegistrar<Class> platformDelegateRegistrar_##Class(#Class);
