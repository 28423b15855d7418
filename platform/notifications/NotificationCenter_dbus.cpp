// The notification center on `org.freedesktop.Notifications`.
//
// All D-Bus work runs on one thread of the center's own, which iterates a private main
// context: connecting, calls and their replies, and the service's signals, all through a
// `dbus::Connection`. Completions are called there, so they never run on the main thread
// or the host's method queue. Delegate callbacks are handed to the main queue.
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
#include "platform/glib/GUniquePtr.h"
#include "platform/notifications/DBusConnection.h"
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

Error notificationError(long code, std::string description)
{
    return Error { NotificationErrorDomain, code, std::move(description) };
}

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
            .callTimedOut = unavailable("The notification service did not answer in time"),
            .malformedReply = unavailable("The notification service sent a malformed reply"),
        },
        .sourceName = "velmarin.notifications",
    };
}

bool notificationsDisabledByUser()
{
    return UserDefaults::standardUserDefaults().boolForKey(NotificationsDisabledDefaultsKey);
}

std::string plainOrMarkup(const std::string& text, bool serverReadsMarkup)
{
    if (!serverReadsMarkup)
        return text;
    GUniquePtr<char> escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    return escaped.get();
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
        UserNotification notification;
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
    void shownOnWorker(const std::string& owner, uint32_t serverId, NotificationRequest request);
    void sendCloseOnWorker(const Delivered& closing);
    void signalOnWorker(const char* sender, const char* signal, GVariant* parameters);
    void shutDownOnWorker();

    // Called with `mutex_` held.
    Record* findRecordLocked(const std::string& identifier);
    void rememberClosedLocked(Delivered closed);
    void eraseIdleRecordsLocked();
    void deliverResponseOnMain(NotificationResponse response);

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
    dbus::Connection bus_;
    // What the service announced, and which service instance announced it.
    std::optional<std::string> capabilitiesOwner_;
    bool bodyMarkup_ = false;
    std::optional<ActivationToken> activationToken_;

    std::unique_ptr<dispatch::ContextQueue> workerQueue_;
    std::thread worker_;
};

DBusNotificationCenter::DBusNotificationCenter(DBusNotificationCenterOptions options)
    : context_(g_main_context_new())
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
    bus_.withConnection([this, request = std::move(request), sound, completion = std::move(completion)](
                               GDBusConnection* connection, std::optional<Error> error) mutable {
        if (error) {
            completion(std::move(error));
            return;
        }
        if (capabilitiesOwner_) {
            notifyOnWorker(connection, std::move(request), sound, bodyMarkup_, std::move(completion));
            return;
        }
        bus_.call(connection, ServiceName, "GetCapabilities", nullptr, "(as)",
            [this, connection, request = std::move(request), sound, completion = std::move(completion)](
                GDBusMessage* reply, std::optional<Error> error) mutable {
                if (error) {
                    completion(std::move(error));
                    return;
                }
                GUniquePtr<GVariant> capabilities(g_variant_get_child_value(g_dbus_message_get_body(reply), 0));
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

    bus_.call(connection, ServiceName, "Notify", parameters, "(u)",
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
        record->shown = Delivered { owner, serverId, UserNotification { std::move(request) } };
}

void DBusNotificationCenter::sendCloseOnWorker(const Delivered& closing)
{
    // Sent to the instance that showed it: a restarted service's ids mean other
    // notifications.
    std::string owner = closing.owner.empty() ? ServiceName : closing.owner;
    uint32_t serverId = closing.serverId;
    bus_.withConnection([this, owner, serverId](GDBusConnection* connection, std::optional<Error> error) {
        if (error)
            return;
        bus_.call(connection, owner.c_str(), "CloseNotification", g_variant_new("(u)", serverId), nullptr,
            [](GDBusMessage*, std::optional<Error>) { });
    });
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
    std::optional<UserNotification> notification;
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
