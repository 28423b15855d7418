// The notification center on `org.freedesktop.Notifications`.
//
// All D-Bus work runs on one thread of the center's own, which iterates a private main
// context: connecting, calls and their replies, and the service's signals. Completions
// are called there, so they never run on the main thread or the host's method queue.
// Delegate callbacks are handed to the main queue.
//
// The center keeps one record per identifier from the moment a request is handed over;
// posts, replacements and removals of one identifier run in that order, each waiting for
// the `Notify` before it. What the center remembers of a shown notification is keyed by
// the service's unique bus name and its notification id: signals are matched on both,
// so a signal from another sender, or for an id that is not ours, is ignored. A closed
// notification stays known for a while, because servers differ in whether
// `ActionInvoked` comes before or after `NotificationClosed`.
#include "platform/notifications/DBusNotificationCenter.h"

#include "platform/dispatch/ContextQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <list>
#include <gio/gio.h>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr const char* ServiceName = "org.freedesktop.Notifications";
constexpr const char* ObjectPath = "/org/freedesktop/Notifications";
constexpr const char* ServiceInterface = "org.freedesktop.Notifications";
constexpr const char* ApplicationName = "Velmarin";
// The desktop entry is named after the application id, as desktops match it.
constexpr const char* DesktopEntry = "org.velmarin.Velmarin";
// The freedesktop sound theme's name for the ordinary notification sound.
constexpr const char* DefaultSoundName = "message-new-instant";
constexpr const char* BadgeHint = "x-velmarin-badge";
// The freedesktop key of a click on the notification itself.
constexpr const char* ServiceDefaultActionKey = "default";
// How many closed notifications stay known for a late `ActionInvoked`.
constexpr size_t ClosedNotificationMemory = 64;
// The hints of an incoming call: critical urgency and the standard category of the kind.
constexpr guchar CriticalUrgency = 2;
constexpr const char* IncomingCallCategory = "call.incoming";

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

    // A step for one identifier, run in the order handed over.
    struct Operation {
        enum class Kind {
            Undecided, // posted while in front: waits for the delegate's presentation answer
            Post,
            Close,
        };
        Kind kind = Kind::Close;
        uint64_t ticket = 0; // Undecided: the answer it waits for
        NotificationRequest request;
        Sound sound = Sound::Silent;
        AddRequestCompletion completion;
    };

    // Everything about one identifier, from the moment its first request is handed over
    // until nothing of it shows or waits. Its operations run one at a time: a
    // replacement or a removal waits until the `Notify` before it has its id, so that
    // every id the service shows can be replaced and closed.
    struct Record {
        std::string identifier;
        std::optional<Delivered> shown;
        bool posting = false;
        std::deque<Operation> waiting;
        bool idle() const { return !shown && !posting && waiting.empty(); }
    };

    // The token an `ActivationToken` signal gave for the `ActionInvoked` that follows it.
    struct ActivationToken {
        std::string owner;
        uint32_t serverId = 0;
        std::string token;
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

    void enqueueOnWorker(const std::string& identifier, Operation operation);
    void decideOnWorker(const std::string& identifier, uint64_t ticket, std::optional<Sound> shownWith);
    void closeOnWorker(const std::vector<std::string>& identifiers);
    // Runs the record's waiting operations up to the next one that must wait.
    void pumpOnWorker(const std::string& identifier);
    void postOnWorker(NotificationRequest request, Sound sound, AddRequestCompletion completion);
    void notifyOnWorker(GDBusConnection* connection, NotificationRequest request, Sound sound, bool bodyMarkup,
        AddRequestCompletion completion);
    void shownOnWorker(const std::string& owner, uint32_t serverId, NotificationRequest request);
    void sendCloseOnWorker(const Delivered& closing);
    void signalOnWorker(const char* sender, const char* signal, GVariant* parameters);
    void shutDownOnWorker();

    // Called with `mutex_` held.
    Record* findRecordLocked(const std::string& identifier);
    void rememberClosedLocked(Delivered closed);
    void eraseIdleRecordsLocked();
    void deliverResponseOnMain(NotificationResponse response);

    const DBusNotificationCenterOptions options_;

    // Main thread only.
    std::weak_ptr<NotificationCenterDelegate> delegate_;
    uint64_t nextTicket_ = 0;

    // Changed on the worker, read on the main thread too.
    mutable std::mutex mutex_;
    std::vector<NotificationCategory> categories_;
    std::list<Record> records_; // in the order their identifiers were first handed over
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
    std::optional<ActivationToken> activationToken_;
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
    for (auto& record : records_) {
        if (record.shown)
            identifiers.push_back(record.identifier);
    }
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
    Notification notification { std::move(request) };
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
            for (auto& record : records_)
                identifiers.push_back(record.identifier);
        }
        closeOnWorker(identifiers);
    });
}

void DBusNotificationCenter::removeDeliveredNotifications(std::vector<std::string> identifiers)
{
    onWorker([this, identifiers = std::move(identifiers)] { closeOnWorker(identifiers); });
}

DBusNotificationCenter::Record* DBusNotificationCenter::findRecordLocked(const std::string& identifier)
{
    auto record = std::ranges::find(records_, identifier, &Record::identifier);
    return record == records_.end() ? nullptr : &*record;
}

void DBusNotificationCenter::rememberClosedLocked(Delivered closed)
{
    recentlyClosed_.push_back(std::move(closed));
    while (recentlyClosed_.size() > ClosedNotificationMemory)
        recentlyClosed_.pop_front();
}

void DBusNotificationCenter::eraseIdleRecordsLocked()
{
    std::erase_if(records_, [](const Record& record) { return record.idle(); });
}

void DBusNotificationCenter::enqueueOnWorker(const std::string& identifier, Operation operation)
{
    {
        std::lock_guard lock(mutex_);
        Record* record = findRecordLocked(identifier);
        if (!record)
            record = &records_.emplace_back(Record { identifier, std::nullopt, false, {} });
        record->waiting.push_back(std::move(operation));
    }
    pumpOnWorker(identifier);
}

void DBusNotificationCenter::decideOnWorker(const std::string& identifier, uint64_t ticket, std::optional<Sound> shownWith)
{
    AddRequestCompletion heldBack;
    {
        std::lock_guard lock(mutex_);
        Record* record = findRecordLocked(identifier);
        auto undecided = record ? std::ranges::find(record->waiting, ticket, &Operation::ticket) : std::deque<Operation>::iterator {};
        if (!record || undecided == record->waiting.end())
            return;
        if (shownWith) {
            undecided->kind = Operation::Kind::Post;
            undecided->ticket = 0;
            undecided->sound = *shownWith;
        } else {
            heldBack = std::move(undecided->completion);
            record->waiting.erase(undecided);
        }
    }
    if (heldBack)
        heldBack(std::nullopt);
    pumpOnWorker(identifier);
}

void DBusNotificationCenter::closeOnWorker(const std::vector<std::string>& identifiers)
{
    for (auto& identifier : identifiers) {
        {
            std::lock_guard lock(mutex_);
            Record* record = findRecordLocked(identifier);
            if (!record)
                continue;
            record->waiting.push_back(Operation { Operation::Kind::Close, 0, {}, Sound::Silent, nullptr });
        }
        pumpOnWorker(identifier);
    }
}

void DBusNotificationCenter::pumpOnWorker(const std::string& identifier)
{
    std::vector<Delivered> closing;
    std::optional<Operation> posting;
    {
        std::lock_guard lock(mutex_);
        Record* record = findRecordLocked(identifier);
        if (!record)
            return;
        while (!record->posting && !record->waiting.empty()) {
            Operation& next = record->waiting.front();
            if (next.kind == Operation::Kind::Undecided)
                break;
            if (next.kind == Operation::Kind::Post) {
                posting = std::move(next);
                record->waiting.pop_front();
                record->posting = true;
                break;
            }
            if (record->shown) {
                closing.push_back(*record->shown);
                rememberClosedLocked(std::move(*record->shown));
                record->shown.reset();
            }
            record->waiting.pop_front();
        }
        eraseIdleRecordsLocked();
    }
    for (auto& entry : closing)
        sendCloseOnWorker(entry);
    if (!posting)
        return;
    postOnWorker(std::move(posting->request), posting->sound,
        [this, identifier, completion = std::move(posting->completion)](std::optional<Error> error) mutable {
            {
                std::lock_guard lock(mutex_);
                if (Record* record = findRecordLocked(identifier))
                    record->posting = false;
                eraseIdleRecordsLocked();
            }
            completion(std::move(error));
            pumpOnWorker(identifier);
        });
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
    NotificationKind kind = NotificationKind::Ordinary;
    {
        std::lock_guard lock(mutex_);
        // Only the service instance that showed a notification knows its id.
        Record* record = findRecordLocked(request.identifier);
        if (record && record->shown && record->shown->owner == capabilitiesOwner_)
            replacesId = record->shown->serverId;
        if (content.categoryIdentifier) {
            auto category = std::ranges::find(categories_, *content.categoryIdentifier, &NotificationCategory::identifier);
            if (category != categories_.end()) {
                actions = category->actions;
                kind = category->kind;
            }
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
    if (kind == NotificationKind::IncomingCall) {
        // Desktops that ignore a timeout of 0 keep a critical notification on screen
        // until it is answered, and let it through Do Not Disturb.
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(CriticalUrgency));
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(IncomingCallCategory));
    }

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
            shownOnWorker(owner, serverId, std::move(request));
            completion(std::nullopt);
        });
}

void DBusNotificationCenter::shownOnWorker(const std::string& owner, uint32_t serverId, NotificationRequest request)
{
    std::lock_guard lock(mutex_);
    // An id the server reuses, or a notification of a service instance that has gone, no
    // longer shows what it showed.
    for (auto& record : records_) {
        if (record.shown && (record.shown->owner != owner || record.shown->serverId == serverId))
            record.shown.reset();
    }
    if (Record* record = findRecordLocked(request.identifier))
        record->shown = Delivered { owner, serverId, Notification { std::move(request) } };
}

void DBusNotificationCenter::sendCloseOnWorker(const Delivered& closing)
{
    // Sent to the instance that showed it: a restarted service's ids mean other
    // notifications.
    std::string owner = closing.owner.empty() ? ServiceName : closing.owner;
    uint32_t serverId = closing.serverId;
    withConnectionOnWorker([this, owner, serverId](GDBusConnection* connection, std::optional<Error> error) {
        if (error)
            return;
        callOnWorker(connection, owner.c_str(), "CloseNotification", g_variant_new("(u)", serverId), nullptr,
            [](GDBusMessage*, std::optional<Error>) { });
    });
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
        for (auto& record : records_) {
            if (record.shown && ours(id)(*record.shown)) {
                rememberClosedLocked(std::move(*record.shown));
                record.shown.reset();
            }
        }
        eraseIdleRecordsLocked();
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
    std::optional<Notification> notification;
    {
        std::lock_guard lock(mutex_);
        auto shown = std::ranges::find_if(records_, [&](const Record& record) { return record.shown && ours(id)(*record.shown); });
        if (shown != records_.end()) {
            notification = shown->shown->notification;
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

} // namespace

std::shared_ptr<NotificationCenter> makeDBusNotificationCenter(DBusNotificationCenterOptions options)
{
    return std::make_shared<DBusNotificationCenter>(std::move(options));
}

} // namespace platform
