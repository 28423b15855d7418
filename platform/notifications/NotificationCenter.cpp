#include "platform/notifications/NotificationCenter.h"

#include "platform/Services.h"
#include "platform/notifications/DBusNotificationCenter.h"

#include <algorithm>

namespace platform {

std::shared_ptr<NotificationCenter> NotificationCenter::current()
{
    if (auto installed = services::get<NotificationCenter>())
        return installed;
    // Made once and never destroyed: completions may still arrive while the process exits.
    static auto* center = new std::shared_ptr<NotificationCenter>(makeDBusNotificationCenter());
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
