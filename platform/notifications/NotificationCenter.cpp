#include "platform/notifications/NotificationCenter.h"

#include "platform/Services.h"
#include "platform/notifications/DBusNotificationCenter.h"

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

std::shared_ptr<NotificationCenter>* sharedDBusCenter = nullptr;

} // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::current()
{
    if (auto installed = services::get<NotificationCenter>())
        return installed;
    // Made once and never destroyed: completions may still arrive while the process exits.
    static auto* center = [] {
        sharedDBusCenter = new std::shared_ptr<NotificationCenter>(makeDBusNotificationCenter());
        // Its thread ends with the process: removals asked for at the last moment (a
        // cancelAll just before quitting) are sent first.
        std::atexit([] { sendPendingRemovals(**sharedDBusCenter); });
        return sharedDBusCenter;
    }();
    return *center;
}

std::vector<NotificationCategory> uniqueCategories(std::vector<NotificationCategory> categories)
{
    std::vector<NotificationCategory> unique;
    for (auto& category : categories) {
        auto same = std::ranges::find(unique, category.identifier, &NotificationCategory::identifier);
        if (same != unique.end())
            *same = std::move(category);
        else
            unique.push_back(std::move(category));
    }
    return unique;
}

} // namespace platform
