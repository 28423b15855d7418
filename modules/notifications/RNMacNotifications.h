// RNMacNotifications: notification permission, immediate local notifications, removal
// of delivered ones, the incoming-call category with its Answer and Decline actions, and
// the "callNotificationAction" event that reports what the user chose.
//
// Threads: the host creates the module on the main thread. Exported methods and the
// listener hooks are entered on the host's method queue and only hand their work to the
// main queue (`...OnMain`), where every notification-center call and every look at the
// application's windows happens. The center's completions settle promises on the
// center's own thread. The delegate callbacks run where the center calls them, the main
// thread.
#pragma once

#include "host/EventEmitter.h"
#include "host/Module.h"
#include "platform/notifications/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class RNMacNotifications final : public host::EventEmitter, public platform::NotificationCenterDelegate {
public:
    static constexpr const char* CallCategoryIdentifier = "VELMARIN_INCOMING_CALL";
    static constexpr const char* AnswerActionIdentifier = "ANSWER_CALL";
    static constexpr const char* DeclineActionIdentifier = "DECLINE_CALL";
    static constexpr const char* CallActionEvent = "callNotificationAction";

    static bool needsMainThreadSetup() { return true; }
    static void describe(host::ModuleDefinition<RNMacNotifications>& module);

    // Schedules the registration with the center for a later turn of the main queue.
    void didCreate() override;

    void registerCallCategory(platform::NotificationCenter& center);

    std::vector<std::string> eventNames() const override;
    void firstListenerAdded() override;
    void lastListenerRemoved() override;

    void requestPermission(host::Resolve resolve, host::Reject reject);
    bool isUserViewingApp();
    // With the desktop's activation token for the user's action, where there is one.
    void bringAppToFront(const std::optional<std::string>& activationToken = std::nullopt);
    void displayNotification(platform::Value params, host::Resolve resolve, host::Reject reject);
    void cancelAll();
    void cancelNotification(platform::Value identifier);
    void setBadgeCount(double count);

    void willPresentNotification(platform::NotificationCenter& center, const platform::UserNotification& notification,
        platform::PresentationCompletion completion) override;
    void didReceiveNotificationResponse(platform::NotificationCenter& center,
        const platform::NotificationResponse& response, platform::ResponseCompletion completion) override;

    bool getHasListeners() const { return hasListeners.load(); }
    void setHasListeners(bool value) { hasListeners.store(value); }

private:
    std::shared_ptr<RNMacNotifications> protectedThis();
    void becomeDelegateOnMain(platform::NotificationCenter& center);
    void displayNotificationOnMain(const platform::Dictionary& params, host::Resolve resolve, host::Reject reject);
};
