// The notification center on `org.freedesktop.Notifications`.
//
// All D-Bus work runs on one thread of the center's own, which iterates a private main
// context: connecting, calls and their replies, and the service's signals, all through a
// `dbus::Connection`. Completions are called there, so they never run on the main thread
// or the host's method queue. Delegate callbacks are handed to the main queue.
//
// The center keeps one record per identifier from the moment a request is handed over
// (`notification_records::Records`); posts, replacements and removals of one identifier
// run in that order, each waiting for the `Notify` before it. What the center remembers
// of a shown notification is keyed by the service's unique bus name and its notification
// id: signals are matched on both, so a signal from another sender, or for an id that is
// not ours, is ignored.
//
// A `Notify` unanswered at the call timeout fails its request, but the call stays open
// for a while: a server busy drawing a burst answers late, and what it then shows is
// adopted where nothing was asked of its identifier since, or closed at once otherwise.
#include "platform/notifications/NotificationCenter_dbus.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notifications/NotifyParameters.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <cassert>
#include <gio/gio.h>

namespace platform {
namespace dbus_notifications {
namespace {

dbus::ConnectionOptions busOptions(const DBusNotificationCenterOptions& options)
{
    auto unavailable = [](std::string description) {
        return notificationError(NotificationErrorServiceUnavailable, std::move(description));
    };
    return dbus::ConnectionOptions {
        .busAddress = options.busAddress,
        .callTimeout = options.callTimeout,
        .service = { ServiceName, ObjectPath, ServiceInterface },
        .errors = {
            .shuttingDown = unavailable("The notification center is shutting down"),
            .busTimedOut = unavailable("The session bus did not answer in time"),
            .callTimedOut = unavailable(CallTimedOutDescription),
            .malformedReply = unavailable("The notification service sent a malformed reply"),
        },
        .sourceName = "velmarin.notifications",
    };
}

} // namespace

Error notificationError(long code, std::string description)
{
    return Error { NotificationErrorDomain, code, std::move(description) };
}

bool isCallTimeout(const Error& error)
{
    return error.domain == NotificationErrorDomain && error.localizedDescription == CallTimedOutDescription;
}

bool notificationsDisabledByUser()
{
    return UserDefaults::standardUserDefaults().boolForKey(NotificationsDisabledDefaultsKey);
}

DBusNotificationCenter::DBusNotificationCenter(DBusNotificationCenterOptions options)
    : callTimeout_(options.callTimeout)
    , context_(g_main_context_new())
    , bus_(context_, busOptions(options),
          [this](const char* sender, const char* signal, GVariant* parameters) { signalOnWorker(sender, signal, parameters); },
          // Another connection may reach another service instance: ask it anew next time.
          [this] { capabilitiesOwner_.reset(); })
    , workerQueue_(std::make_unique<dispatch::ContextQueue>(context_, "velmarin.notifications"))
{
    worker_ = std::thread([this] { runWorker(); });
}

DBusNotificationCenter::~DBusNotificationCenter()
{
    // Work on the worker holds the center only by raw or weak pointer, so the last
    // reference never goes on that thread and joining it cannot wait on itself.
    assert(!isWorkerThread());
    onWorker([this] { shutDownOnWorker(); });
    worker_.join();
    workerQueue_.reset();
    g_main_context_unref(context_);
}

void DBusNotificationCenter::runWorker()
{
    g_main_context_push_thread_default(context_);
    while (!bus_.finished())
        g_main_context_iteration(context_, TRUE);
    bus_.close();
    g_main_context_pop_thread_default(context_);
}

void DBusNotificationCenter::shutDownOnWorker()
{
    // Pending calls end with a cancellation error, so their completions still run once.
    bus_.shutDown();
}

void DBusNotificationCenter::setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate)
{
    assert(dispatch::isMainThread());
    delegate_ = std::move(delegate);
}

std::shared_ptr<NotificationCenterDelegate> DBusNotificationCenter::delegate() const
{
    return delegate_.lock();
}

void DBusNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories)
{
    auto unique = uniqueCategories(std::move(categories));
    std::lock_guard lock(mutex_);
    categories_ = std::move(unique);
}

std::vector<NotificationCategory> DBusNotificationCenter::notificationCategories() const
{
    std::lock_guard lock(mutex_);
    return categories_;
}

std::vector<std::string> DBusNotificationCenter::deliveredNotificationIdentifiers() const
{
    std::lock_guard lock(mutex_);
    return records_.shownIdentifiers();
}

void DBusNotificationCenter::requestAuthorization(unsigned, AuthorizationCompletion completion)
{
    onWorker([this, completion = std::move(completion)]() mutable { authorizeOnWorker(std::move(completion)); });
}

void DBusNotificationCenter::authorizeOnWorker(AuthorizationCompletion completion)
{
    // There is no prompt on this desktop: a user who wants no notifications says so in
    // the settings, and a service that answers on the bus is consent enough otherwise.
    if (notificationsDisabledByUser()) {
        completion(false, std::nullopt);
        return;
    }
    bus_.withConnection([this, completion = std::move(completion)](GDBusConnection* connection,
                               std::optional<Error> error) mutable {
        if (error) {
            completion(false, std::move(error));
            return;
        }
        bus_.call(connection, ServiceName, "GetServerInformation", nullptr, "(ssss)",
            [completion = std::move(completion)](GDBusMessage*, std::optional<Error> error) mutable {
                if (error)
                    completion(false, std::move(error));
                else
                    completion(true, std::nullopt);
            });
    });
}

namespace {

// Answers a presentation question exactly once: a delegate that drops its completion
// unanswered counts as an answer without options.
class PresentationAnswer {
public:
    explicit PresentationAnswer(std::move_only_function<void(unsigned)> finish)
        : finish_(std::move(finish))
    {
    }
    ~PresentationAnswer()
    {
        if (finish_)
            finish_(PresentationOptions::None);
    }
    void answer(unsigned options)
    {
        if (auto finish = std::exchange(finish_, nullptr))
            finish(options);
    }

private:
    std::move_only_function<void(unsigned)> finish_;
};

} // namespace

void DBusNotificationCenter::addNotificationRequest(NotificationRequest request, AddRequestCompletion completion)
{
    assert(dispatch::isMainThread());
    Sound sound = request.content.sound ? Sound::Play : Sound::Silent;
    std::string identifier = request.identifier;
    if (!Application::shared().isActive()) {
        onWorker([this, identifier, request = std::move(request), sound, completion = std::move(completion)]() mutable {
            enqueueOnWorker(identifier,
                Operation { Operation::Kind::Post, 0, std::move(request), sound, std::move(completion) });
        });
        return;
    }

    // While the application is in front, its delegate decides whether the notification
    // shows; without a delegate it does not. Its place among the identifier's operations
    // is taken now, so a removal made while the answer is awaited still reaches it.
    uint64_t ticket = ++nextTicket_;
    onWorker([this, identifier, ticket, request, completion = std::move(completion)]() mutable {
        enqueueOnWorker(identifier,
            Operation { Operation::Kind::Undecided, ticket, std::move(request), Sound::Silent, std::move(completion) });
    });
    // The answer holds the center: its completion then still runs on the worker, never
    // here on the main thread, whenever the delegate answers.
    auto center = std::static_pointer_cast<DBusNotificationCenter>(shared_from_this());
    UserNotification notification { std::move(request) };
    auto answer = std::make_shared<PresentationAnswer>([center, identifier, ticket, sound](unsigned options) {
        bool shows = options & (PresentationOptions::Banner | PresentationOptions::List);
        std::optional<Sound> shownWith;
        if (shows)
            shownWith = (options & PresentationOptions::Sound) ? sound : Sound::Silent;
        center->onWorker([center = center.get(), identifier, ticket, shownWith] {
            center->decideOnWorker(identifier, ticket, shownWith);
        });
    });
    auto delegate = delegate_.lock();
    if (!delegate)
        return; // `answer` goes unanswered: not shown
    delegate->willPresentNotification(*this, notification, [answer](unsigned options) { answer->answer(options); });
}

void DBusNotificationCenter::removeAllDeliveredNotifications()
{
    onWorker([this] {
        std::vector<std::string> identifiers;
        {
            std::lock_guard lock(mutex_);
            identifiers = records_.identifiers();
        }
        closeOnWorker(identifiers);
    });
}

void DBusNotificationCenter::removeDeliveredNotifications(std::vector<std::string> identifiers)
{
    onWorker([this, identifiers = std::move(identifiers)] { closeOnWorker(identifiers); });
}

void DBusNotificationCenter::sendPendingRemovals()
{
    assert(!isWorkerThread());
    auto settled = std::make_shared<std::promise<void>>();
    auto done = settled->get_future();
    onWorker([this, settled] {
        if (removalsOutstanding_ == 0)
            settled->set_value();
        else
            removalWaiters_.push_back(settled);
    });
    done.wait_for(callTimeout_);
}

void DBusNotificationCenter::removalsSettledOnWorker(int count)
{
    removalsOutstanding_ -= count;
    assert(removalsOutstanding_ >= 0);
    if (removalsOutstanding_ != 0)
        return;
    for (auto& waiter : std::exchange(removalWaiters_, {}))
        waiter->set_value();
}

void DBusNotificationCenter::signalOnWorker(const char* sender, const char* signal, GVariant* parameters)
{
    std::string_view name(signal ? signal : "");
    std::string from(sender ? sender : "");

    if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        uint32_t id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        std::lock_guard lock(mutex_);
        if (Record* record = records_.findShown(from, id)) {
            records_.hide(*record);
            records_.eraseIfIdle(*record);
        }
        return;
    }
    if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        uint32_t id = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        activationToken_ = ActivationToken { from, id, token };
        return;
    }
    if (name != "ActionInvoked" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return;

    uint32_t id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    // The token belongs to the action that follows it, and to no later one.
    auto token = std::exchange(activationToken_, std::nullopt);
    std::optional<UserNotification> notification;
    {
        std::lock_guard lock(mutex_);
        if (Record* shown = records_.findShown(from, id))
            notification = shown->shown->notification;
        else if (const Delivered* closed = records_.findClosed(from, id))
            notification = closed->notification;
    }
    if (!notification)
        return;
    std::string action = key;
    if (action == notify_parameters::ServiceDefaultActionKey)
        action = NotificationDefaultActionIdentifier;
    NotificationResponse response { std::move(*notification), std::move(action), std::nullopt };
    if (token && token->owner == from && token->serverId == id && !token->token.empty())
        response.activationToken = std::move(token->token);
    std::weak_ptr<NotificationCenter> weakCenter = weak_from_this();
    dispatch::MainQueue::async([weakCenter, response = std::move(response)]() mutable {
        if (auto center = std::static_pointer_cast<DBusNotificationCenter>(weakCenter.lock()))
            center->deliverResponseOnMain(std::move(response));
    });
}

void DBusNotificationCenter::deliverResponseOnMain(NotificationResponse response)
{
    assert(dispatch::isMainThread());
    if (auto delegate = delegate_.lock())
        delegate->didReceiveNotificationResponse(*this, response, [] { });
}

} // namespace dbus_notifications

using dbus_notifications::DBusNotificationCenter;

std::shared_ptr<NotificationCenter> makeDBusNotificationCenter(DBusNotificationCenterOptions options)
{
    return std::make_shared<DBusNotificationCenter>(std::move(options));
}

void sendPendingRemovals(NotificationCenter& center)
{
    if (auto* dbusCenter = dynamic_cast<DBusNotificationCenter*>(&center))
        dbusCenter->sendPendingRemovals();
}

} // namespace platform
