// The base of every native module. Modules are shared: tasks they hand to other queues
// capture `shared_from_this()` and so keep the module alive until they have run.
#pragma once

#include <memory>

namespace host {

class Module : public std::enable_shared_from_this<Module> {
public:
    virtual ~Module() = default;

    // Called by the registry's factory once the shared instance exists, on the thread
    // that made it, so that work scheduled here can hold `weak_from_this()`.
    virtual void didCreate() { }
};

} // namespace host
