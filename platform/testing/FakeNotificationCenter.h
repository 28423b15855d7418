// A notification center for what the real service cannot be made to do on purpose: a
// user's refusal, errors from authorization and posting, an exception while posting,
// and responses and presentation questions on demand.
//
// Thread contract: as `NotificationCenter`. Completions run on a thread of the fake's
// own; the test helpers that call the delegate run on the main thread.
#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/notifications/NotificationCenter.h"

#include <mutex>
#include <optional>
#include <thread>

namespace platform::testing {

class FakeNotificationCenter final : public NotificationCenter {
public:
    struct AuthorizationAnswer {
        bool granted = true;
        std::optional<Error> error;
    };

    FakeNotificationCenter();

    void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) override;
    std::shared_ptr<NotificationCenterDelegate> delegate() const override;
    void setNotificationCategories(std::vector<NotificationCategory> categories) override;
    std::vector<NotificationCategory> notificationCategories() const override;
    void requestAuthorization(unsigned authorizationOptions, AuthorizationCompletion completion) override;
    void addNotificationRequest(NotificationRequest request, AddRequestCompletion completion) override;
    void removeAllDeliveredNotifications() override;
    void removeDeliveredNotifications(std::vector<std::string> identifiers) override;
    std::vector<std::string> deliveredNotificationIdentifiers() const override;

    // Scripting.
    void answerAuthorization(AuthorizationAnswer answer);
    void failPosting(std::optional<Error> error);
    void throwWhenPosting(std::optional<Exception> exception);

    // What the code under test did.
    std::vector<unsigned> authorizationRequests() const;
    std::vector<NotificationRequest> addedRequests() const;
    int setDelegateCalls() const;
    // Each removal: empty for "all", otherwise the identifiers asked for.
    std::vector<std::vector<std::string>> removals() const;
    // The thread completions run on.
    std::thread::id completionThread() const { return completionThread_; }

    // Drives the delegate, on the main thread. Answers whether the completion was called
    // before the callback returned.
    bool respond(NotificationResponse response);
    // The delegate's presentation answer, or none when it did not answer at once.
    std::optional<unsigned> askPresentation(UserNotification notification);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<NotificationCenterDelegate> delegate_;
    int setDelegateCalls_ = 0;
    std::vector<NotificationCategory> categories_;
    AuthorizationAnswer authorization_;
    std::optional<Error> postingError_;
    std::optional<Exception> postingException_;
    std::vector<unsigned> authorizationRequests_;
    std::vector<NotificationRequest> added_;
    std::vector<std::string> delivered_;
    std::vector<std::vector<std::string>> removals_;
    std::thread::id completionThread_;
    dispatch::SerialQueue completions_ { "velmarin.fake-notification-center" };
};

} // namespace platform::testing
