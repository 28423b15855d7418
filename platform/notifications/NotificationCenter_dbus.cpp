// The notification center on `org.freedesktop.Notifications`.
//
// All D-Bus work runs on one thread of the center's own, which iterates a private main
// context: connecting, calls and their replies, and the service's signals. Completions
// are called there, so they never run on the main thread or the host's method queue.
// Delegate callbacks are handed to the main queue.
//
// What the center remembers of a delivered notification is keyed by the service's
// unique bus name and its notification id: signals are matched on both, so a signal
// from another sender, or for an id that is not ours, is ignored. A closed notification
// stays known for a while, because servers differ in whether `ActionInvoked` comes
// before or after `NotificationClosed`.
#include "platform/notifications/DBusNotificationCenter.h"

#include "platform/dispatch/ContextQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <gio/gio.h>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr const char* ServiceName = "org.freedesktop.Notifications";
constexpr const char* ObjectPath = "/org/freedesktop/Notifications";
constexpr const char* ServiceInterface = "org.freedesktop.Notifications";
constexpr const char* ApplicationName = "Velmarin";
constexpr const char* DesktopEntry = "velmarin";
// The freedesktop sound theme's name for the ordinary notification sound.
constexpr const char* DefaultSoundName = "message-new-instant";
constexpr const char* BadgeHint = "x-velmarin-badge";
// The freedesktop key of a click on the notification itself.
constexpr const char* ServiceDefaultActionKey = "default";
// How many closed notifications stay known for a late `ActionInvoked`.
constexpr size_t ClosedNotificationMemory = 64;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using MessagePtr = std::unique_ptr<GDBusMessage, GObjectUnref>;

struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GSourceDestroy {
    void operator()(GSource* source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using SourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

// A GLib or D-Bus failure as the platform reports it: the remote error name as the
// domain where the service sent one, and GLib's text without the D-Bus prefix.
Error errorFromGError(const GError* error)
{
    Error result;
    result.code = error->code;
    ErrorPtr copy(g_error_copy(error));
    if (g_dbus_error_is_remote_error(copy.get())) {
        gchar* name = g_dbus_error_get_remote_error(copy.get());
        result.domain = name;
        g_free(name);
        g_dbus_error_strip_remote_error(copy.get());
    } else {
        result.domain = g_quark_to_string(error->domain);
    }
    result.localizedDescription = copy->message;
    return result;
}

Error notificationError(long code, std::string description)
{
    return Error { NotificationErrorDomain, code, std::move(description) };
}

bool notificationsDisabledByUser()
{
    return UserDefaults::standardUserDefaults().boolForKey(NotificationsDisabledDefaultsKey);
}

std::string plainOrMarkup(const std::string& text, bool serverReadsMarkup)
{
    if (!serverReadsMarkup)
        return text;
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

// The subtitle has no place of its own on this service; it becomes the first line of
// the body.
std::string bodyText(const NotificationContent& content)
{
    if (!content.subtitle || content.subtitle->empty())
        return content.body;
    if (content.body.empty())
        return *content.subtitle;
    return *content.subtitle + "\n" + content.body;
}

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

private:
    enum class Sound { Play, Silent };

    struct Delivered {
        std::string owner; // the service's unique bus name
        uint32_t serverId = 0;
        Notification notification;
    };

    using ConnectionUser = std::move_only_function<void(GDBusConnection*, std::optional<Error>)>;
    using ReplyHandler = std::move_only_function<void(GDBusMessage* reply, std::optional<Error>)>;

    void runWorker();
    void onWorker(dispatch::Task task) { workerQueue_->async(std::move(task)); }
    bool isWorkerThread() const { return std::this_thread::get_id() == worker_.get_id(); }

    void withConnectionOnWorker(ConnectionUser user);
    void connectedOnWorker(GDBusConnection* connection, std::optional<Error> error);
    void callOnWorker(GDBusConnection* connection, const char* destination, const char* method, GVariant* parameters,
        const char* replyType, ReplyHandler handler);
    void authorizeOnWorker(AuthorizationCompletion completion);
    void postOnWorker(NotificationRequest request, Sound sound, AddRequestCompletion completion);
    void notifyOnWorker(GDBusConnection* connection, NotificationRequest request, Sound sound, bool bodyMarkup,
        AddRequestCompletion completion);
    void closeOnWorker(std::vector<Delivered> closing);
    void signalOnWorker(const char* sender, const char* signal, GVariant* parameters);
    void shutDownOnWorker();

    // Moves entries matching `closes` from the delivered list to the closed memory.
    // Called with `mutex_` held.
    std::vector<Delivered> closeDeliveredLocked(const std::function<bool(const Delivered&)>& closes);
    void deliverResponseOnMain(NotificationResponse response);

    const DBusNotificationCenterOptions options_;

    // Main thread only.
    std::weak_ptr<NotificationCenterDelegate> delegate_;

    // Read on the main thread and on the worker.
    mutable std::mutex mutex_;
    std::vector<NotificationCategory> categories_;
    std::vector<Delivered> delivered_; // oldest first
    std::deque<Delivered> recentlyClosed_;

    // Worker thread only.
    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    GCancellable* cancellable_ = nullptr; // every call and connection attempt
    guint subscription_ = 0;
    bool connecting_ = false;
    std::vector<ConnectionUser> connectionWaiters_;
    // What the service announced, and which service instance announced it.
    std::optional<std::string> capabilitiesOwner_;
    bool bodyMarkup_ = false;
    int operationsInFlight_ = 0;
    bool stopping_ = false;

    std::unique_ptr<dispatch::ContextQueue> workerQueue_;
    std::thread worker_;
};

DBusNotificationCenter::DBusNotificationCenter(DBusNotificationCenterOptions options)
    : options_(std::move(options))
    , context_(g_main_context_new())
    , cancellable_(g_cancellable_new())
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
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
}

void DBusNotificationCenter::runWorker()
{
    g_main_context_push_thread_default(context_);
    while (!stopping_ || operationsInFlight_ > 0)
        g_main_context_iteration(context_, TRUE);
    if (subscription_ && connection_)
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    g_main_context_pop_thread_default(context_);
}

void DBusNotificationCenter::shutDownOnWorker()
{
    stopping_ = true;
    // Pending calls end with a cancellation error, so their completions still run once.
    g_cancellable_cancel(cancellable_);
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
    std::vector<std::string> identifiers;
    for (auto& entry : delivered_)
        identifiers.push_back(entry.notification.request.identifier);
    return identifiers;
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
    withConnectionOnWorker([this, completion = std::move(completion)](GDBusConnection* connection,
                               std::optional<Error> error) mutable {
        if (error) {
            completion(false, std::move(error));
            return;
        }
        callOnWorker(connection, ServiceName, "GetServerInformation", nullptr, "(ssss)",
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
    if (!Application::shared().isActive()) {
        onWorker([this, request = std::move(request), sound, completion = std::move(completion)]() mutable {
            postOnWorker(std::move(request), sound, std::move(completion));
        });
        return;
    }

    // While the application is in front, its delegate decides whether the notification
    // shows; without a delegate it does not.
    std::weak_ptr<NotificationCenter> weakCenter = weak_from_this();
    Notification notification { request };
    auto answer = std::make_shared<PresentationAnswer>(
        [weakCenter, request = std::move(request), sound, completion = std::move(completion)](unsigned options) mutable {
            auto center = std::static_pointer_cast<DBusNotificationCenter>(weakCenter.lock());
            if (!center) {
                completion(notificationError(NotificationErrorServiceUnavailable, "The notification center has gone away"));
                return;
            }
            bool shows = options & (PresentationOptions::Banner | PresentationOptions::List);
            Sound presentedSound = (options & PresentationOptions::Sound) ? sound : Sound::Silent;
            center->onWorker([center = center.get(), shows, request = std::move(request), presentedSound,
                                 completion = std::move(completion)]() mutable {
                if (shows)
                    center->postOnWorker(std::move(request), presentedSound, std::move(completion));
                else
                    completion(std::nullopt);
            });
        });
    auto delegate = delegate_.lock();
    if (!delegate)
        return; // `answer` goes unanswered: not shown
    delegate->willPresentNotification(*this, notification, [answer](unsigned options) { answer->answer(options); });
}

void DBusNotificationCenter::postOnWorker(NotificationRequest request, Sound sound, AddRequestCompletion completion)
{
    if (notificationsDisabledByUser()) {
        completion(notificationError(NotificationErrorNotAllowed, "Notifications are not allowed for this application"));
        return;
    }
    withConnectionOnWorker([this, request = std::move(request), sound, completion = std::move(completion)](
                               GDBusConnection* connection, std::optional<Error> error) mutable {
        if (error) {
            completion(std::move(error));
            return;
        }
        if (capabilitiesOwner_) {
            notifyOnWorker(connection, std::move(request), sound, bodyMarkup_, std::move(completion));
            return;
        }
        callOnWorker(connection, ServiceName, "GetCapabilities", nullptr, "(as)",
            [this, connection, request = std::move(request), sound, completion = std::move(completion)](
                GDBusMessage* reply, std::optional<Error> error) mutable {
                if (error) {
                    completion(std::move(error));
                    return;
                }
                VariantPtr capabilities(g_variant_get_child_value(g_dbus_message_get_body(reply), 0));
                bodyMarkup_ = false;
                GVariantIter iter;
                g_variant_iter_init(&iter, capabilities.get());
                const gchar* capability = nullptr;
                while (g_variant_iter_next(&iter, "&s", &capability))
                    bodyMarkup_ = bodyMarkup_ || std::string_view(capability) == "body-markup";
                capabilitiesOwner_ = g_dbus_message_get_sender(reply) ? g_dbus_message_get_sender(reply) : "";
                notifyOnWorker(connection, std::move(request), sound, bodyMarkup_, std::move(completion));
            });
    });
}

void DBusNotificationCenter::notifyOnWorker(GDBusConnection* connection, NotificationRequest request, Sound sound,
    bool bodyMarkup, AddRequestCompletion completion)
{
    const NotificationContent& content = request.content;
    uint32_t replacesId = 0;
    std::vector<NotificationAction> actions;
    {
        std::lock_guard lock(mutex_);
        auto same = std::ranges::find_if(delivered_,
            [&](const Delivered& entry) { return entry.notification.request.identifier == request.identifier; });
        if (same != delivered_.end())
            replacesId = same->serverId;
        if (content.categoryIdentifier) {
            auto category = std::ranges::find(categories_, *content.categoryIdentifier, &NotificationCategory::identifier);
            if (category != categories_.end())
                actions = category->actions;
        }
    }

    GVariantBuilder actionList;
    g_variant_builder_init(&actionList, G_VARIANT_TYPE("as"));
    for (auto& action : actions) {
        g_variant_builder_add(&actionList, "s", action.identifier.c_str());
        g_variant_builder_add(&actionList, "s", action.title.c_str());
    }
    g_variant_builder_add(&actionList, "s", ServiceDefaultActionKey);
    g_variant_builder_add(&actionList, "s", "");

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(DesktopEntry));
    if (sound == Sound::Play)
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(DefaultSoundName));
    if (content.badge)
        g_variant_builder_add(&hints, "{sv}", BadgeHint, g_variant_new_double(*content.badge));

    std::string body = plainOrMarkup(bodyText(content), bodyMarkup);
    // A notification the user must answer stays until answered.
    gint32 expireTimeout = actions.empty() ? -1 : 0;
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", ApplicationName, replacesId, "", content.title.c_str(),
        body.c_str(), &actionList, &hints, expireTimeout);

    callOnWorker(connection, ServiceName, "Notify", parameters, "(u)",
        [this, request = std::move(request), completion = std::move(completion)](
            GDBusMessage* reply, std::optional<Error> error) mutable {
            if (error) {
                completion(std::move(error));
                return;
            }
            uint32_t serverId = 0;
            g_variant_get(g_dbus_message_get_body(reply), "(u)", &serverId);
            std::string owner = g_dbus_message_get_sender(reply) ? g_dbus_message_get_sender(reply) : "";
            if (capabilitiesOwner_ != owner)
                capabilitiesOwner_.reset(); // another service instance: ask it anew next time
            {
                std::lock_guard lock(mutex_);
                // Replaced, an id the server reuses, or the notifications of a service
                // instance that has gone.
                std::erase_if(delivered_, [&](const Delivered& entry) {
                    return entry.notification.request.identifier == request.identifier || entry.owner != owner
                        || entry.serverId == serverId;
                });
                delivered_.push_back(Delivered { owner, serverId, Notification { std::move(request) } });
            }
            completion(std::nullopt);
        });
}

std::vector<DBusNotificationCenter::Delivered> DBusNotificationCenter::closeDeliveredLocked(
    const std::function<bool(const Delivered&)>& closes)
{
    std::vector<Delivered> closing;
    std::erase_if(delivered_, [&](Delivered& entry) {
        if (!closes(entry))
            return false;
        closing.push_back(entry);
        recentlyClosed_.push_back(std::move(entry));
        return true;
    });
    while (recentlyClosed_.size() > ClosedNotificationMemory)
        recentlyClosed_.pop_front();
    return closing;
}

void DBusNotificationCenter::removeAllDeliveredNotifications()
{
    std::vector<Delivered> closing;
    {
        std::lock_guard lock(mutex_);
        closing = closeDeliveredLocked([](const Delivered&) { return true; });
    }
    if (!closing.empty())
        onWorker([this, closing = std::move(closing)]() mutable { closeOnWorker(std::move(closing)); });
}

void DBusNotificationCenter::removeDeliveredNotifications(std::vector<std::string> identifiers)
{
    std::vector<Delivered> closing;
    {
        std::lock_guard lock(mutex_);
        closing = closeDeliveredLocked([&](const Delivered& entry) {
            return std::ranges::find(identifiers, entry.notification.request.identifier) != identifiers.end();
        });
    }
    if (!closing.empty())
        onWorker([this, closing = std::move(closing)]() mutable { closeOnWorker(std::move(closing)); });
}

void DBusNotificationCenter::closeOnWorker(std::vector<Delivered> closing)
{
    for (auto& entry : closing) {
        // Sent to the instance that showed it: a restarted service's ids mean other
        // notifications.
        std::string owner = entry.owner.empty() ? ServiceName : entry.owner;
        uint32_t serverId = entry.serverId;
        withConnectionOnWorker([this, owner, serverId](GDBusConnection* connection, std::optional<Error> error) {
            if (error)
                return;
            callOnWorker(connection, owner.c_str(), "CloseNotification", g_variant_new("(u)", serverId), nullptr,
                [](GDBusMessage*, std::optional<Error>) { });
        });
    }
}

void DBusNotificationCenter::withConnectionOnWorker(ConnectionUser user)
{
    assert(isWorkerThread());
    if (connection_ && !g_dbus_connection_is_closed(connection_)) {
        user(connection_, std::nullopt);
        return;
    }
    if (stopping_) {
        user(nullptr, notificationError(NotificationErrorServiceUnavailable, "The notification center is shutting down"));
        return;
    }
    connectionWaiters_.push_back(std::move(user));
    if (connecting_)
        return;
    connecting_ = true;
    if (connection_) {
        if (subscription_)
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        subscription_ = 0;
        g_object_unref(connection_);
        connection_ = nullptr;
        capabilitiesOwner_.reset();
    }

    std::string address;
    if (options_.busAddress) {
        address = *options_.busAddress;
    } else {
        GError* rawError = nullptr;
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable_, &rawError);
        ErrorPtr error(rawError);
        if (!found) {
            connectedOnWorker(nullptr, errorFromGError(error.get()));
            return;
        }
        address = found;
        g_free(found);
    }

    struct Attempt {
        explicit Attempt(DBusNotificationCenter* owner)
            : center(owner)
        {
        }
        DBusNotificationCenter* center;
        GCancellable* cancellable = g_cancellable_new();
        SourcePtr deadline;
        gulong shutdownHandler = 0;
        bool timedOut = false;
        ~Attempt()
        {
            g_cancellable_disconnect(center->cancellable_, shutdownHandler);
            g_object_unref(cancellable);
        }
    };
    auto* attempt = new Attempt(this);
    // The attempt also ends when the whole center shuts down.
    attempt->shutdownHandler = g_cancellable_connect(cancellable_, G_CALLBACK(+[](GCancellable*, gpointer data) {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
    }), g_object_ref(attempt->cancellable), g_object_unref);
    attempt->deadline.reset(g_timeout_source_new(static_cast<guint>(options_.callTimeout.count())));
    g_source_set_name(attempt->deadline.get(), "velmarin.notifications.connect-deadline");
    g_source_set_priority(attempt->deadline.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(attempt->deadline.get(), [](gpointer data) -> gboolean {
        auto* attempt = static_cast<Attempt*>(data);
        attempt->timedOut = true;
        g_cancellable_cancel(attempt->cancellable);
        return G_SOURCE_REMOVE;
    }, attempt, nullptr);
    g_source_attach(attempt->deadline.get(), context_);

    ++operationsInFlight_;
    g_dbus_connection_new_for_address(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, attempt->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
            auto* center = attempt->center;
            --center->operationsInFlight_;
            GError* rawError = nullptr;
            GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &rawError);
            ErrorPtr error(rawError);
            if (!connection && attempt->timedOut)
                center->connectedOnWorker(nullptr,
                    notificationError(NotificationErrorServiceUnavailable, "The session bus did not answer in time"));
            else if (!connection)
                center->connectedOnWorker(nullptr, errorFromGError(error.get()));
            else
                center->connectedOnWorker(connection, std::nullopt);
        },
        attempt);
}

void DBusNotificationCenter::connectedOnWorker(GDBusConnection* connection, std::optional<Error> error)
{
    connecting_ = false;
    if (connection) {
        connection_ = connection;
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        subscription_ = g_dbus_connection_signal_subscribe(connection_, ServiceName, ServiceInterface, nullptr,
            ObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                GVariant* parameters, gpointer data) {
                static_cast<DBusNotificationCenter*>(data)->signalOnWorker(sender, signal, parameters);
            },
            this, nullptr);
    }
    auto waiters = std::exchange(connectionWaiters_, {});
    for (auto& waiter : waiters)
        waiter(connection_, error);
}

void DBusNotificationCenter::callOnWorker(GDBusConnection* connection, const char* destination, const char* method,
    GVariant* parameters, const char* replyType, ReplyHandler handler)
{
    MessagePtr message(g_dbus_message_new_method_call(destination, ObjectPath, ServiceInterface, method));
    if (parameters)
        g_dbus_message_set_body(message.get(), parameters);

    struct Call {
        DBusNotificationCenter* center;
        std::string replyType;
        ReplyHandler handler;
    };
    auto* call = new Call { this, replyType ? replyType : "", std::move(handler) };
    ++operationsInFlight_;
    g_dbus_connection_send_message_with_reply(connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
        static_cast<gint>(options_.callTimeout.count()), nullptr, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            --call->center->operationsInFlight_;
            GError* rawError = nullptr;
            MessagePtr reply(g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &rawError));
            if (reply && g_dbus_message_to_gerror(reply.get(), &rawError))
                reply.reset();
            ErrorPtr error(rawError);
            if (!reply) {
                if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
                    call->handler(nullptr,
                        notificationError(NotificationErrorServiceUnavailable, "The notification service did not answer in time"));
                else
                    call->handler(nullptr, errorFromGError(error.get()));
                return;
            }
            GVariant* body = g_dbus_message_get_body(reply.get());
            if (!call->replyType.empty()
                && (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(call->replyType.c_str())))) {
                call->handler(nullptr,
                    notificationError(NotificationErrorServiceUnavailable, "The notification service sent a malformed reply"));
                return;
            }
            call->handler(reply.get(), std::nullopt);
        },
        call);
}

void DBusNotificationCenter::signalOnWorker(const char* sender, const char* signal, GVariant* parameters)
{
    std::string_view name(signal ? signal : "");
    std::string from(sender ? sender : "");
    auto ours = [&](uint32_t id) {
        return [&from, id](const Delivered& entry) { return entry.owner == from && entry.serverId == id; };
    };

    if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        uint32_t id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        std::lock_guard lock(mutex_);
        closeDeliveredLocked(ours(id));
        return;
    }
    if (name != "ActionInvoked" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return;

    uint32_t id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    std::optional<Notification> notification;
    {
        std::lock_guard lock(mutex_);
        auto shown = std::ranges::find_if(delivered_, ours(id));
        if (shown != delivered_.end()) {
            notification = shown->notification;
        } else {
            auto closed = std::ranges::find_if(recentlyClosed_, ours(id));
            if (closed != recentlyClosed_.end())
                notification = closed->notification;
        }
    }
    if (!notification)
        return;
    std::string action = key;
    if (action == ServiceDefaultActionKey)
        action = NotificationDefaultActionIdentifier;
    NotificationResponse response { std::move(*notification), std::move(action) };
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

} // namespace

std::shared_ptr<NotificationCenter> makeDBusNotificationCenter(DBusNotificationCenterOptions options)
{
    return std::make_shared<DBusNotificationCenter>(std::move(options));
}

} // namespace platform
