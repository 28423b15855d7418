// The process-wide table of platform roles. Each role's usual entry point
// (`FileManager::defaultManager()`, `NotificationCenter::current()`, ...) asks this table
// first and falls back to its real backend; tests install a double for one role at a
// time with `ScopedService`.
//
// Thread contract: install and look up from any thread; install before the code under
// test runs.
#pragma once

#include <memory>
#include <typeindex>

namespace platform::services {

std::shared_ptr<void> lookup(std::type_index role);
void install(std::type_index role, std::shared_ptr<void> service);

template<class Role>
std::shared_ptr<Role> get()
{
    return std::static_pointer_cast<Role>(lookup(typeid(Role)));
}

template<class Role>
void install(std::shared_ptr<Role> service)
{
    install(typeid(Role), std::static_pointer_cast<void>(std::move(service)));
}

// Installs a service for the scope's life, then puts back what was there.
template<class Role>
class ScopedService {
public:
    explicit ScopedService(std::shared_ptr<Role> service)
        : previous_(get<Role>())
    {
        install<Role>(std::move(service));
    }
    ~ScopedService() { install<Role>(previous_); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    std::shared_ptr<Role> previous_;
};

} // namespace platform::services
