/*
 * Holds the process-wide table of module descriptions as one vector, searched linearly by name.
 * Lookups return pointers into that vector, so they stay valid only while no later add grows it.
 */
#include "host/ModuleRegistry.h"

#include "host/Module.h"

namespace host {

const MethodInfo* ModuleInfo::method(const std::string& methodName) const
{
    for (auto& m : methods) {
        if (m.name == methodName)
            return &m;
    }
    return nullptr;
}

ModuleRegistry& ModuleRegistry::shared()
{
    // Constructed on first use, so registrars in any translation unit may run first.
    static auto* registry = new ModuleRegistry;
    return *registry;
}

void ModuleRegistry::add(ModuleInfo info)
{
    for (auto& existing : modules_) {
        if (existing.name == info.name) {
            // A second registration under the same name replaces the first in place and keeps its
            // position.
            existing = std::move(info);
            return;
        }
    }
    modules_.push_back(std::move(info));
}

const ModuleInfo* ModuleRegistry::find(const std::string& name) const
{
    for (auto& m : modules_) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

} // namespace host
