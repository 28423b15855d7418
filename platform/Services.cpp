/*
 * Keeps one mutex-guarded map from a role's type to a type-erased service, shared by the whole
 * process.
 */
#include "platform/Services.h"

#include <map>
#include <mutex>

namespace platform::services {
namespace {

struct Table {
    std::mutex mutex;
    std::map<std::type_index, std::shared_ptr<void>> entries;
};

Table& table()
{
    // The table is allocated once and never freed, so lookups made late in process exit still find
    // it.
    static auto* table = new Table;
    return *table;
}

} // namespace

std::shared_ptr<void> lookup(std::type_index role)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(role);
    return it == t.entries.end() ? nullptr : it->second;
}

void install(std::type_index role, std::shared_ptr<void> service)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // A null service erases the role, so later lookups return null again.
    if (service)
        t.entries[role] = std::move(service);
    else
        t.entries.erase(role);
}

} // namespace platform::services
