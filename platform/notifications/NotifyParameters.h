// The parameters of the desktop notification service's `Notify` call for one request:
// what the service shows, the actions it offers, and the hints of its kind.
// Internal to platform/notifications.
//
// Thread contract: none; pure functions of their arguments.
#pragma once

#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationRecords.h"

#include <cstdint>
#include <vector>

typedef struct _GVariant GVariant;

namespace platform::notify_parameters {

// The freedesktop key of a click on the notification itself.
inline constexpr const char* ServiceDefaultActionKey = "default";

struct NotifyOptions {
    uint32_t replacesId = 0;
    std::vector<NotificationAction> actions; // of the request's category
    NotificationKind kind = NotificationKind::Ordinary;
    notification_records::Sound sound = notification_records::Sound::Silent;
    bool bodyMarkup = false; // the service reads markup in the body
};

// A floating "(susssasa{sv}i)" value.
GVariant* notifyParameters(const NotificationContent& content, const NotifyOptions& options);

} // namespace platform::notify_parameters
