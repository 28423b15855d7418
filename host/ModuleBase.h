// The base of every native module. Modules are shared: tasks they hand to other queues
// capture `shared_from_this()` and so keep the module alive until they have run.
#pragma once

#include <memory>

namespace host {

class Module : public std::enable_shared_from_this<Module> {
public:
    virtual ~Module() = default;
};

} // namespace host
