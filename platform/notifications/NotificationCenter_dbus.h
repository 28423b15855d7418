// The notification center on `org.freedesktop.Notifications`: the class that both of its
// files implement. NotificationCenter_dbus.cpp has its life, its public operations and the
// service's signals; NotificationQueue_dbus.cpp runs each identifier's operations: posts,
// replacements, removals and the service's late answers.
// Internal to platform/notifications.
//
// Thread contract: the public operations as NotificationCenter.h states; `...OnWorker`
// members on the center's own thread, `...OnMain` members on the main thread.
#pragma once

#include "platform/dispatch/ContextQueue.h"
#include "platform/notifications/DBusConnection.h"
#include "platform/notifications/DBusNotificationCenter.h"
#include "platform/notifications/NotificationRecords.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace platform::dbus_notifications {

using notification_records::Delivered;
using notification_records::Operation;
using notification_records::Record;
using notification_records::Sound;

inline constexpr const char* ServiceName = "org.freedesktop.Notifications";
inline constexpr const char* ObjectPath = "/org/freedesktop/Notifications";
inline constexpr const char* ServiceInterface = "org.freedesktop.Notifications";
inline constexpr const char* CallTimedOutDescription = "The notification service did not answer in time";
Error notificationError(long code, std::string description);
// The error of a call the service did not answer in time.
bool isCallTimeout(const Error& error);
bool notificationsDisabledByUser();

class DBusNotificationCenter final : public NotificationCenter {
public:
    explicit DBusNotificationCenter(DBusNotificationCenterOptions options);
    ~DBusNotificationCenter() override;

    void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) override;
    std::shared_ptr<NotificationCenterDelegate> delegate() const override;
    void setNotificationCategories(std::vector<NotificationCategory> categories) override;
    std::vector<NotificationCategory> notificationCategories() const override;
    void requestAuthorization(unsigned authorizationOptions, AuthorizationCompletion completion) override;
    void addNotificationRequest(NotificationRequest request, AddRequestCompletion completion) override;
    void removeAllDeliveredNotifications() override;
    void removeDeliveredNotifications(std::vector<std::string> identifiers) override;
    std::vector<std::string> deliveredNotificationIdentifiers() const override;

    // Waits, at most the call timeout, until every removal handed over before it has
    // been answered by the service. Not on the worker.
    void sendPendingRemovals();

private:
    // The token an `ActivationToken` signal gave for the `ActionInvoked` that follows it.
    struct ActivationToken {
        std::string owner;
        uint32_t serverId = 0;
        std::string token;
    };

    void runWorker();
    void onWorker(dispatch::Task task) { workerQueue_->async(std::move(task)); }
    bool isWorkerThread() const { return std::this_thread::get_id() == worker_.get_id(); }

    void authorizeOnWorker(AuthorizationCompletion completion);

    void enqueueOnWorker(const std::string& identifier, Operation operation);
    void decideOnWorker(const std::string& identifier, uint64_t ticket, std::optional<Sound> shownWith);
    void closeOnWorker(const std::vector<std::string>& identifiers);
    // Runs the record's waiting operations up to the next one that must wait.
    void pumpOnWorker(const std::string& identifier);
    void postOnWorker(NotificationRequest request, Sound sound, AddRequestCompletion completion);
    void notifyOnWorker(GDBusConnection* connection, NotificationRequest request, Sound sound, bool bodyMarkup,
        AddRequestCompletion completion);
    void notifyPastDeadlineOnWorker(const std::string& identifier, uint64_t call);
    void notifyAnsweredOnWorker(GDBusMessage* reply, NotificationRequest request);
    void lateNotifyAnsweredOnWorker(GDBusMessage* reply, NotificationRequest request, uint64_t call);
    void sendCloseOnWorker(const Delivered& closing);
    void removalsSettledOnWorker(int count);
    void signalOnWorker(const char* sender, const char* signal, GVariant* parameters);
    void shutDownOnWorker();

    void deliverResponseOnMain(NotificationResponse response);

    const std::chrono::milliseconds callTimeout_;

    // Main thread only.
    std::weak_ptr<NotificationCenterDelegate> delegate_;
    uint64_t nextTicket_ = 0;

    // Changed on the worker, read on the main thread too.
    mutable std::mutex mutex_;
    std::vector<NotificationCategory> categories_;
    notification_records::Records records_;

    // Worker thread only.
    GMainContext* context_ = nullptr;
    dbus::Connection bus_;
    // What the service announced, and which service instance announced it.
    std::optional<std::string> capabilitiesOwner_;
    bool bodyMarkup_ = false;
    std::optional<ActivationToken> activationToken_;
    uint64_t nextNotifyCall_ = 0;
    // Removals handed over and not yet answered: waiting close operations, close calls
    // under way, and unwanted late posts whose id is not known yet.
    int removalsOutstanding_ = 0;
    std::vector<std::shared_ptr<std::promise<void>>> removalWaiters_;

    std::unique_ptr<dispatch::ContextQueue> workerQueue_;
    std::thread worker_;
};

} // namespace platform::dbus_notifications
