/*
 * Runs each identifier's operations on the worker and turns the service's `Notify` replies into
 * what the records hold as shown. `enqueueOnWorker` and `closeOnWorker` append to a record's
 * `waiting` deque, `decideOnWorker` settles an `Undecided` placeholder, and `pumpOnWorker` runs
 * closes at once but starts at most one post per record, whose completion clears `posting` and
 * pumps again. A post asks `GetCapabilities` once per service instance, then calls `Notify`; a
 * timed-out `Notify` is marked in `latePost` so its late answer can be adopted or closed.
 * `removalsOutstanding_` counts removals until they settle, and record state changes only under
 * `mutex_`, while calls and completions run outside it.
 */
#include "platform/notifications/NotificationCenter_dbus.h"

#include "platform/glib/GUniquePtr.h"
#include "platform/notifications/NotifyParameters.h"

#include <algorithm>
#include <cassert>
#include <gio/gio.h>

namespace platform::dbus_notifications {

void DBusNotificationCenter::enqueueOnWorker(const std::string& identifier, Operation operation)
{
    {
        std::lock_guard lock(mutex_);
        // `findOrAdd` creates the record at hand-over, so a removal made before the post runs
        // still finds it.
        records_.findOrAdd(identifier).waiting.push_back(std::move(operation));
    }
    pumpOnWorker(identifier);
}

void DBusNotificationCenter::decideOnWorker(const std::string& identifier, uint64_t ticket, std::optional<Sound> shownWith)
{
    AddRequestCompletion heldBack;
    {
        std::lock_guard lock(mutex_);
        Record* record = records_.find(identifier);
        // The default iterator is never compared: `!record` short-circuits the check below.
        auto undecided = record ? std::ranges::find(record->waiting, ticket, &Operation::ticket) : std::deque<Operation>::iterator {};
        if (!record || undecided == record->waiting.end())
            return;
        // A shown answer turns the placeholder into an ordinary post in place, keeping its
        // position among the identifier's operations.
        if (shownWith) {
            undecided->kind = Operation::Kind::Post;
            undecided->ticket = 0;
            undecided->sound = *shownWith;
        } else {
            // Not shown: the request completes without error, outside the lock, and the operations
            // queued behind it are freed.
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
            Record* record = records_.find(identifier);
            if (!record)
                continue;
            // The close queues behind the identifier's earlier posts, so it also removes what they
            // show; identifiers without a record are skipped and not counted.
            record->waiting.push_back(Operation { Operation::Kind::Close, 0, {}, Sound::Silent, nullptr });
            ++removalsOutstanding_;
        }
        pumpOnWorker(identifier);
    }
}

void DBusNotificationCenter::pumpOnWorker(const std::string& identifier)
{
    std::vector<Delivered> closing;
    std::optional<Operation> posting;
    int closesRun = 0;
    {
        std::lock_guard lock(mutex_);
        Record* record = records_.find(identifier);
        if (!record)
            return;
        // Nothing starts while a post is in flight, so a record never has two `Notify` calls
        // pending.
        while (!record->posting && !record->waiting.empty()) {
            Operation& next = record->waiting.front();
            // An undecided post at the front holds back everything behind it, closes included.
            if (next.kind == Operation::Kind::Undecided)
                break;
            // Whatever runs now replaces or removes what a late `Notify` would show.
            if (record->latePost && !std::exchange(record->latePostUnwanted, true))
                ++removalsOutstanding_;
            if (next.kind == Operation::Kind::Post) {
                posting = std::move(next);
                record->waiting.pop_front();
                record->posting = true;
                break;
            }
            // A close with nothing shown still counts as run and settles its removal.
            if (auto shown = records_.hide(*record))
                closing.push_back(std::move(*shown));
            record->waiting.pop_front();
            ++closesRun;
        }
        records_.eraseIfIdle(*record);
    }
    // Close calls are counted before `closesRun` is settled: one close of a shown notification
    // takes the count 1 → 2 → 1, reaching 0 only when `CloseNotification` answers.
    for (auto& entry : closing)
        sendCloseOnWorker(entry);
    if (closesRun)
        removalsSettledOnWorker(closesRun);
    if (!posting)
        return;
    // The wrapped completion clears `posting` before calling the caller's completion, then pumps
    // the identifier's next operation.
    postOnWorker(std::move(posting->request), posting->sound,
        [this, identifier, completion = std::move(posting->completion)](std::optional<Error> error) mutable {
            {
                std::lock_guard lock(mutex_);
                if (Record* record = records_.find(identifier)) {
                    record->posting = false;
                    records_.eraseIfIdle(*record);
                }
            }
            completion(std::move(error));
            pumpOnWorker(identifier);
        });
}

void DBusNotificationCenter::postOnWorker(NotificationRequest request, Sound sound, AddRequestCompletion completion)
{
    // Checked again here because the setting can change while the post waits in the queue.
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
        // Set only after this instance's capabilities were read; cleared on reconnection or when a
        // reply comes from another sender.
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
                // Reset first, so a service that dropped `body-markup` is not assumed to keep it.
                bodyMarkup_ = false;
                GVariantIter iter;
                g_variant_iter_init(&iter, capabilities.get());
                const gchar* capability = nullptr;
                while (g_variant_iter_next(&iter, "&s", &capability))
                    bodyMarkup_ = bodyMarkup_ || std::string_view(capability) == "body-markup";
                // An absent sender is stored as an empty string, which still counts as asked.
                capabilitiesOwner_ = g_dbus_message_get_sender(reply) ? g_dbus_message_get_sender(reply) : "";
                notifyOnWorker(connection, std::move(request), sound, bodyMarkup_, std::move(completion));
            });
    });
}

void DBusNotificationCenter::notifyOnWorker(GDBusConnection* connection, NotificationRequest request, Sound sound,
    bool bodyMarkup, AddRequestCompletion completion)
{
    notify_parameters::NotifyOptions options;
    options.sound = sound;
    options.bodyMarkup = bodyMarkup;
    {
        std::lock_guard lock(mutex_);
        // Only the service instance that showed a notification knows its id.
        Record* record = records_.find(request.identifier);
        // The old id is reused only if the instance that showed it is the one asked now.
        if (record && record->shown && record->shown->owner == capabilitiesOwner_)
            options.replacesId = record->shown->serverId;
        const auto& category = request.content.categoryIdentifier;
        // An unknown category leaves the notification without actions and with the default kind.
        if (category) {
            auto found = std::ranges::find(categories_, *category, &NotificationCategory::identifier);
            if (found != categories_.end()) {
                options.actions = found->actions;
                options.kind = found->kind;
            }
        }
    }
    GVariant* parameters = notify_parameters::notifyParameters(request.content, options);

    // The number ties a late answer to this call only; a later post's deadline overwrites
    // `latePost`.
    uint64_t number = ++nextNotifyCall_;
    // Copied because `request` is moved into the first callback.
    NotificationRequest lateRequest = request; // for a late answer
    bus_.call(connection, ServiceName, "Notify", parameters, "(u)",
        [this, number, request = std::move(request), completion = std::move(completion)](GDBusMessage* reply, std::optional<Error> error) mutable {
            // Any other error records nothing; the completion runs in every case.
            if (error && isCallTimeout(*error))
                notifyPastDeadlineOnWorker(request.identifier, number);
            else if (!error)
                notifyAnsweredOnWorker(reply, std::move(request));
            completion(std::move(error));
        },
        [this, number, request = std::move(lateRequest)](GDBusMessage* reply, std::optional<Error>) mutable {
            lateNotifyAnsweredOnWorker(reply, std::move(request), number);
        });
}

void DBusNotificationCenter::notifyPastDeadlineOnWorker(const std::string& identifier, uint64_t call)
{
    std::lock_guard lock(mutex_);
    if (Record* record = records_.find(identifier)) {
        // Cleared so that only an operation run after this deadline marks the late post unwanted.
        record->latePost = call;
        record->latePostUnwanted = false;
    }
}

namespace {

Delivered deliveredBy(GDBusMessage* reply, NotificationRequest request)
{
    uint32_t serverId = 0;
    g_variant_get(g_dbus_message_get_body(reply), "(u)", &serverId);
    const char* sender = g_dbus_message_get_sender(reply);
    return Delivered { sender ? sender : "", serverId, UserNotification { std::move(request) } };
}

} // namespace

void DBusNotificationCenter::notifyAnsweredOnWorker(GDBusMessage* reply, NotificationRequest request)
{
    Delivered delivered = deliveredBy(reply, std::move(request));
    if (capabilitiesOwner_ != delivered.owner)
        capabilitiesOwner_.reset(); // another service instance: ask it anew next time
    std::lock_guard lock(mutex_);
    if (Record* record = records_.find(delivered.notification.request.identifier))
        records_.show(*record, std::move(delivered));
}

void DBusNotificationCenter::lateNotifyAnsweredOnWorker(GDBusMessage* reply, NotificationRequest request, uint64_t call)
{
    std::optional<Delivered> delivered;
    // No reply means the call failed in the end: nothing to adopt or close.
    if (reply)
        delivered = deliveredBy(reply, request);
    bool unwanted = false;
    {
        std::lock_guard lock(mutex_);
        Record* record = records_.find(request.identifier);
        // A missing record or a newer deadline leaves the answer unadopted; whatever it showed is
        // closed below.
        if (!record || record->latePost != call) {
            unwanted = false; // not this record's: nothing counted it
        } else {
            // Unwanted means `pumpOnWorker` counted a removal for it, settled below only after its
            // close call is counted.
            unwanted = std::exchange(record->latePostUnwanted, false);
            record->latePost = 0;
            // Nothing was asked of the identifier since the deadline: what shows is its.
            if (delivered && !unwanted) {
                records_.show(*record, std::move(*delivered));
                delivered.reset();
            }
            records_.eraseIfIdle(*record);
        }
    }
    if (delivered)
        sendCloseOnWorker(*delivered);
    if (unwanted)
        removalsSettledOnWorker(1);
}

void DBusNotificationCenter::sendCloseOnWorker(const Delivered& closing)
{
    // Sent to the instance that showed it: a restarted service's ids mean other
    // notifications.
    std::string owner = closing.owner.empty() ? ServiceName : closing.owner;
    uint32_t serverId = closing.serverId;
    // Counted before the connection is awaited; both the error path and the reply settle exactly
    // one.
    ++removalsOutstanding_;
    bus_.withConnection([this, owner, serverId](GDBusConnection* connection, std::optional<Error> error) {
        if (error) {
            removalsSettledOnWorker(1);
            return;
        }
        bus_.call(connection, owner.c_str(), "CloseNotification", g_variant_new("(u)", serverId), nullptr,
            [this](GDBusMessage*, std::optional<Error>) { removalsSettledOnWorker(1); });
    });
}

} // namespace platform::dbus_notifications
