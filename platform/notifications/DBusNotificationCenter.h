// The notification center on the desktop notification service
// (`org.freedesktop.Notifications`) over GDBus. `NotificationCenter::current()` makes one
// with the default options; tests make their own against a private bus.
//
// Thread contract: as NotificationCenter.h; the D-Bus work runs on the center's own worker
// thread.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct DBusNotificationCenterOptions {
    // The bus to use; none means the session bus.
    std::optional<std::string> busAddress;
    // Bounds every wait: connecting to the bus and each call to the service.
    std::chrono::milliseconds callTimeout { 5000 };
};

// The user setting (`UserDefaults`, boolean) by which a user turns notifications off:
// authorization is then answered "not granted" and posting fails with
// `NotificationErrorNotAllowed`.
inline constexpr const char* NotificationsDisabledDefaultsKey = "NotificationsDisabled";

std::shared_ptr<NotificationCenter> makeDBusNotificationCenter(DBusNotificationCenterOptions options = {});

// Waits on the calling thread, at most the call timeout, until every removal handed to
// `center` before the call has been answered by the service: removals asked for just
// before the process ends would otherwise end with it. Not on the center's own thread;
// nothing for a center of another kind.
void sendPendingRemovals(NotificationCenter& center);

} // namespace platform
