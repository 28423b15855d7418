// The application's notification center: categories with their actions, authorization,
// posting notification requests for immediate delivery, removing delivered ones, and the
// delegate that decides how a notification shows while the application is in front and
// that hears the user's responses.
//
// Thread contract:
// - `current()` may be called from any thread; every other member function of the
//   center is called on the main thread.
// - Completions (`requestAuthorization`, `addNotificationRequest`) run once each, on a
//   thread of the center's own: never the main thread, never the host's method queue.
//   A center that cannot reach its service completes with an error within a bounded
//   time; no request stays pending. This holds also where the last reference to the
//   center goes while a request waits for the delegate's presentation answer.
// - Delegate callbacks run on the main thread. The center holds its delegate weakly.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Option bits, with the platform's values.
namespace NotificationActionOptions {
inline constexpr unsigned None = 0;
inline constexpr unsigned AuthenticationRequired = 1;
inline constexpr unsigned Destructive = 2;
inline constexpr unsigned Foreground = 4;
} // namespace NotificationActionOptions

namespace NotificationCategoryOptions {
inline constexpr unsigned None = 0;
} // namespace NotificationCategoryOptions

// What a category's notifications are about, for desktops that treat some kinds apart:
// an incoming call rings through Do Not Disturb and stays until it is answered.
enum class NotificationKind { Ordinary, IncomingCall };

namespace AuthorizationOptions {
inline constexpr unsigned Badge = 1;
inline constexpr unsigned Sound = 2;
inline constexpr unsigned Alert = 4;
} // namespace AuthorizationOptions

namespace PresentationOptions {
inline constexpr unsigned None = 0;
inline constexpr unsigned Badge = 1;
inline constexpr unsigned Sound = 2;
inline constexpr unsigned List = 8;
inline constexpr unsigned Banner = 16;
} // namespace PresentationOptions

// The action identifier of a response to a click on the notification itself.
inline constexpr const char* NotificationDefaultActionIdentifier = "default";

// The domain of the errors the center reports itself.
inline constexpr const char* NotificationErrorDomain = "UNErrorDomain";
// Its codes: the user does not allow notifications; the notification service failed.
inline constexpr long NotificationErrorNotAllowed = 1;
inline constexpr long NotificationErrorServiceUnavailable = 2;

struct NotificationAction {
    std::string identifier;
    std::string title;
    unsigned options = NotificationActionOptions::None;

    static NotificationAction actionWithIdentifier(std::string identifier, std::string title, unsigned options)
    {
        return { std::move(identifier), std::move(title), options };
    }
    bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;
    std::vector<std::string> intentIdentifiers;
    unsigned options = NotificationCategoryOptions::None;
    NotificationKind kind = NotificationKind::Ordinary;

    static NotificationCategory categoryWithIdentifier(std::string identifier, std::vector<NotificationAction> actions,
        std::vector<std::string> intentIdentifiers, unsigned options, NotificationKind kind = NotificationKind::Ordinary)
    {
        return { std::move(identifier), std::move(actions), std::move(intentIdentifiers), options, kind };
    }
    bool operator==(const NotificationCategory&) const = default;
};

enum class NotificationSound { Default };

struct NotificationContent {
    std::string title;
    std::optional<std::string> subtitle;
    std::string body;
    std::optional<NotificationSound> sound;
    std::optional<Dictionary> userInfo;
    std::optional<std::string> categoryIdentifier;
    std::optional<double> badge;

    bool operator==(const NotificationContent&) const = default;
};

// A request for immediate delivery: requests here carry no trigger.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;

    static NotificationRequest requestWithIdentifier(std::string identifier, NotificationContent content)
    {
        return { std::move(identifier), std::move(content) };
    }
    bool operator==(const NotificationRequest&) const = default;
};

// A notification the center presents or delivered (not the application's launch
// notification of the same kind of name, `platform::Notification`).
struct UserNotification {
    NotificationRequest request;
};

struct NotificationResponse {
    UserNotification notification;
    std::string actionIdentifier;
    // The desktop's token for the user's action, where it gave one: a window brought
    // forward in answer to this response presents with it, so that focus-stealing
    // prevention lets it through.
    std::optional<std::string> activationToken;
};

class NotificationCenter;

using PresentationCompletion = std::move_only_function<void(unsigned presentationOptions)>;
using ResponseCompletion = std::move_only_function<void()>;

// The delegate role. Both callbacks run on the main thread and answer through their
// completion, which must be called exactly once.
class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    // A notification is about to show while the application is active. Without
    // `PresentationOptions::Banner` or `List` in the answer, it does not show.
    virtual void willPresentNotification(NotificationCenter& center, const UserNotification& notification,
        PresentationCompletion completion)
        = 0;
    // The user chose an action of a delivered notification, or clicked it.
    virtual void didReceiveNotificationResponse(NotificationCenter& center, const NotificationResponse& response,
        ResponseCompletion completion)
        = 0;
};

using AuthorizationCompletion = std::move_only_function<void(bool granted, std::optional<Error> error)>;
using AddRequestCompletion = std::move_only_function<void(std::optional<Error> error)>;

class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
public:
    virtual ~NotificationCenter() = default;

    // The installed service where there is one, otherwise the desktop notification
    // service on the session bus.
    static std::shared_ptr<NotificationCenter> current();

    virtual void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) = 0;
    virtual std::shared_ptr<NotificationCenterDelegate> delegate() const = 0;

    // Replaces the whole category set; identifiers are unique in it (a later one of the
    // same identifier wins).
    virtual void setNotificationCategories(std::vector<NotificationCategory> categories) = 0;
    virtual std::vector<NotificationCategory> notificationCategories() const = 0;

    virtual void requestAuthorization(unsigned authorizationOptions, AuthorizationCompletion completion) = 0;
    // Posts the request at once. Posting again with the identifier of a notification
    // still delivered, or still being posted, replaces that notification.
    virtual void addNotificationRequest(NotificationRequest request, AddRequestCompletion completion) = 0;
    // Removal reaches every request handed over before it, also one whose posting has
    // not finished yet: it is removed as soon as it shows.
    virtual void removeAllDeliveredNotifications() = 0;
    virtual void removeDeliveredNotifications(std::vector<std::string> identifiers) = 0;
    // Identifiers of the notifications on screen now, oldest first.
    virtual std::vector<std::string> deliveredNotificationIdentifiers() const = 0;
};

// Keeps the category set unique by identifier, the later entry winning in the earlier
// one's place.
std::vector<NotificationCategory> uniqueCategories(std::vector<NotificationCategory> categories);

} // namespace platform
