/*
 * Implements Connection, which holds a bus connection made when first asked for and one signal
 * subscription per connection, and sends method calls to the service's object. `withConnection`
 * queues users while one asynchronous attempt runs, and `connected` hands each of them its result.
 * Calls pass through `call`, which may queue them, then `send`, which counts them against the cap
 * until their reply callback runs. One shared cancellable, cancelled by `shutDown`, ends every
 * attempt and call, so their callbacks still run. Attempts and calls are counted in
 * `operationsInFlight_`, which `finished()` reads, from their start until their callback runs.
 */
#include "platform/notifications/DBusConnection.h"

#include "platform/glib/GUniquePtr.h"

#include <cassert>
#include <utility>

namespace platform::dbus {
namespace {

// A GLib or D-Bus failure as the platform reports it: the remote error name as the
// domain where the service sent one, and GLib's text without the D-Bus prefix.
Error errorFromGError(const GError* error)
{
    Error result;
    result.code = error->code;
    // A copy is taken because stripping the remote error name changes the error in place, and the
    // argument is const.
    GUniquePtr<GError> copy(g_error_copy(error));
    if (g_dbus_error_is_remote_error(copy.get())) {
        GUniquePtr<char> name(g_dbus_error_get_remote_error(copy.get()));
        result.domain = name.get();
        g_dbus_error_strip_remote_error(copy.get());
    } else {
        result.domain = g_quark_to_string(error->domain);
    }
    // After the strip, the message no longer starts with the D-Bus remote error prefix.
    result.localizedDescription = copy->message;
    return result;
}

} // namespace

Connection::Connection(GMainContext* context, ConnectionOptions options, SignalHandler onSignal, DroppedHandler onDropped)
    : context_(context)
    , options_(std::move(options))
    , onSignal_(std::move(onSignal))
    , onDropped_(std::move(onDropped))
    , cancellable_(g_cancellable_new())
{
}

Connection::~Connection()
{
    // `close()` must run before destruction, on the owner's thread.
    assert(!connection_);
    g_object_unref(cancellable_);
}

void Connection::shutDown()
{
    assert(isOwnerThread());
    // Set before `sendQueued`, so the queue drains past the cap, and each call sent now ends at
    // once with a cancellation error.
    stopping_ = true;
    // Pending calls end with a cancellation error, so their handlers still run once;
    // calls still queued are sent to end the same way.
    g_cancellable_cancel(cancellable_);
    sendQueued();
}

void Connection::close()
{
    assert(isOwnerThread());
    // Unsubscribes first, because that needs `connection_`, which is cleared below.
    unsubscribe();
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
}

void Connection::withConnection(User user)
{
    assert(isOwnerThread());
    if (isOpen()) {
        user(connection_, std::nullopt);
        return;
    }
    // After shutdown, a user is answered at once and no attempt starts, even where the old
    // connection has closed.
    if (stopping_) {
        user(nullptr, options_.errors.shuttingDown);
        return;
    }
    // Queued before any attempt starts, so even a failure found at once, such as a missing bus
    // address, reaches this user through `connected`.
    connectionWaiters_.push_back(std::move(user));
    // Only the first waiter starts an attempt; later ones share its result.
    if (connecting_)
        return;
    connecting_ = true;
    dropClosed();
    auto address = busAddress();
    if (!address) {
        connected(nullptr, std::move(address.error()));
        return;
    }
    connectTo(*address);
}

void Connection::dropClosed()
{
    // Only a connection that exists but has closed gets here, because `isOpen` was false.
    if (!connection_)
        return;
    unsubscribe();
    g_object_unref(connection_);
    connection_ = nullptr;
    // Tells the owner that what it learnt through the old connection may be stale.
    onDropped_();
}

std::expected<std::string, Error> Connection::busAddress()
{
    if (options_.busAddress)
        return *options_.busAddress;
    GError* rawError = nullptr;
    // Looks up the session bus address, with the shared cancellable.
    GUniquePtr<char> found(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable_, &rawError));
    GUniquePtr<GError> error(rawError);
    if (!found)
        return std::unexpected(errorFromGError(error.get()));
    return std::string(found.get());
}

// One try to connect. It ends when the bus takes the connection, when the deadline passes,
// or when the whole connection shuts down.
struct Connection::Attempt {
    explicit Attempt(Connection& owner);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    Connection& owner;
    // Each attempt has its own cancellable, so that its deadline ends only this attempt.
    GCancellable* const cancellable = g_cancellable_new();
    GUniquePtr<GSource> deadline;
    gulong shutdownHandler = 0;
    bool timedOut = false;
};

Connection::Attempt::Attempt(Connection& owner)
    : owner(owner)
{
    // Shutdown cancels the shared cancellable, and this handler passes that on to the attempt's
    // own cancellable, which it keeps referenced until it is disconnected.
    shutdownHandler = g_cancellable_connect(owner.cancellable_, G_CALLBACK(+[](GCancellable*, gpointer data) {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
    }), g_object_ref(cancellable), g_object_unref);
    deadline.reset(g_timeout_source_new(static_cast<guint>(owner.options_.callTimeout.count())));
    g_source_set_name(deadline.get(), (owner.options_.sourceName + ".connect-deadline").c_str());
    g_source_set_priority(deadline.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(deadline.get(), [](gpointer data) -> gboolean {
        auto* attempt = static_cast<Attempt*>(data);
        // Marks the failure that follows as a timeout, so that `attemptEnded` reports
        // `busTimedOut` instead of GLib's cancellation error.
        attempt->timedOut = true;
        g_cancellable_cancel(attempt->cancellable);
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(deadline.get(), owner.context_);
}

Connection::Attempt::~Attempt()
{
    // Drops the handler, and with it its reference to `cancellable`, so a later shutdown no longer
    // reaches this attempt.
    g_cancellable_disconnect(owner.cancellable_, shutdownHandler);
    g_object_unref(cancellable);
}

void Connection::connectTo(const std::string& address)
{
    // The attempt is owned by the callback's data until the callback retakes it.
    auto* attempt = new Attempt(*this);
    ++operationsInFlight_;
    g_dbus_connection_new_for_address(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, attempt->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Retaken, so the attempt is freed after `attemptEnded` returns.
            std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
            attempt->owner.attemptEnded(*attempt, result);
        },
        attempt);
}

void Connection::attemptEnded(const Attempt& attempt, GAsyncResult* result)
{
    --operationsInFlight_;
    GError* rawError = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &rawError);
    GUniquePtr<GError> error(rawError);
    // An attempt cancelled by shutdown, not by its deadline, reports GLib's cancellation error.
    if (!connection && attempt.timedOut)
        connected(nullptr, options_.errors.busTimedOut);
    else if (!connection)
        connected(nullptr, errorFromGError(error.get()));
    else
        connected(connection, std::nullopt);
}

void Connection::connected(GDBusConnection* connection, std::optional<Error> error)
{
    connecting_ = false;
    if (connection) {
        // Keeps the reference that the finish call returned.
        connection_ = connection;
        // A peer closing the connection then does not end the process; the next `withConnection`
        // lets it go.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        subscribe();
    }
    // Swapped out first, so that a user who asks again from its callback waits for a new attempt
    // instead of changing the vector being walked. On failure, `connection_` is null, because
    // `dropClosed` cleared it.
    auto waiters = std::exchange(connectionWaiters_, {});
    for (auto& waiter : waiters)
        waiter(connection_, error);
}

void Connection::subscribe()
{
    // Filters on the service's name, object path and interface; with no member or argument filter,
    // every signal of that object reaches `onSignal_`.
    subscription_ = g_dbus_connection_signal_subscribe(connection_, options_.service.name, options_.service.interface,
        nullptr, options_.service.objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
            gpointer data) { static_cast<Connection*>(data)->onSignal_(sender, signal, parameters); },
        this, nullptr);
}

void Connection::unsubscribe()
{
    if (subscription_ && connection_)
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    subscription_ = 0;
}

// One method call, from `call` until its handlers have run.
struct Connection::Call {
    Connection& owner;
    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<GDBusMessage> message;
    std::string replyType;
    ReplyHandler handler;
    LateReplyHandler late;
    // With `late`: ends `handler` at the call timeout, while the call stays open.
    GUniquePtr<GSource> deadline;
};

void Connection::call(GDBusConnection* connection, const char* destination, const char* method,
    GVariant* parameters, const char* replyType, ReplyHandler handler, LateReplyHandler late)
{
    assert(isOwnerThread());
    GObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(destination, options_.service.objectPath,
        options_.service.interface, method));
    if (parameters)
        g_dbus_message_set_body(message.get(), parameters);
    // The call holds its own references to the connection and the message until its reply callback
    // frees it.
    auto call = std::unique_ptr<Call>(new Call { *this, GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(connection))),
        std::move(message), replyType ? replyType : "", std::move(handler), std::move(late), nullptr });
    // Queued calls are counted too, so `finished()` waits for them.
    ++operationsInFlight_;
    // In order, and no more at once than the bus lets one connection wait for.
    if (!stopping_ && (!queuedCalls_.empty() || callsInFlight_ >= MaxCallsInFlight)) {
        queuedCalls_.push_back(std::move(call));
        return;
    }
    send(std::move(call));
}

void Connection::sendQueued()
{
    // After shutdown the cap no longer holds, so every queued call is sent.
    while (!queuedCalls_.empty() && (stopping_ || callsInFlight_ < MaxCallsInFlight)) {
        auto call = std::move(queuedCalls_.front());
        queuedCalls_.pop_front();
        send(std::move(call));
    }
}

void Connection::send(std::unique_ptr<Call> call)
{
    ++callsInFlight_;
    auto timeout = options_.callTimeout;
    if (call->late) {
        // With `late`, GDBus waits for the late reply window from the send, while the deadline
        // source ends `handler` at the call timeout. For example, with 5000 ms and the default 2
        // minutes, `handler` gets `callTimedOut` at 5 s, and a reply before 120 s goes to `late`.
        timeout = options_.lateReplyWindow;
        call->deadline.reset(g_timeout_source_new(static_cast<guint>(options_.callTimeout.count())));
        g_source_set_name(call->deadline.get(), (options_.sourceName + ".call-deadline").c_str());
        g_source_set_callback(call->deadline.get(), [](gpointer data) -> gboolean {
            auto& call = *static_cast<Call*>(data);
            call.deadline.reset(); // GLib holds the source while it dispatches
            auto handler = std::move(call.handler);
            // Emptied so that the reply callback picks `late` instead.
            call.handler = nullptr;
            handler(nullptr, call.owner.options_.errors.callTimedOut);
            return G_SOURCE_REMOVE;
        }, call.get(), nullptr);
        g_source_attach(call->deadline.get(), context_);
    }
    GDBusConnection* connection = call->connection.get();
    GDBusMessage* message = call->message.get();
    g_dbus_connection_send_message_with_reply(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
        static_cast<gint>(timeout.count()), nullptr, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            Connection& owner = call->owner;
            // Stops a deadline that has not fired, so `handler` never runs twice.
            if (call->deadline)
                g_source_destroy(call->deadline.get());
            --owner.callsInFlight_;
            --owner.operationsInFlight_;
            // Frees this call's slot before the reply is handled, so the next queued call goes out
            // even if a handler takes long.
            owner.sendQueued();
            GError* rawError = nullptr;
            GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &rawError));
            // An error reply from the service becomes a GError, and is handled like a failed send.
            if (reply && g_dbus_message_to_gerror(reply.get(), &rawError))
                reply.reset();
            GUniquePtr<GError> error(rawError);
            // Past the deadline the call's answer goes to the late handler.
            ReplyHandler& handler = call->handler ? call->handler : call->late;
            if (!reply) {
                // GDBus's own timeout is reported as `callTimedOut`, like the deadline source.
                if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
                    handler(nullptr, owner.options_.errors.callTimedOut);
                else
                    handler(nullptr, errorFromGError(error.get()));
                return;
            }
            GVariant* body = g_dbus_message_get_body(reply.get());
            // Checked only where a reply type was asked for; a missing body fails that check.
            if (!call->replyType.empty()
                && (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(call->replyType.c_str())))) {
                handler(nullptr, owner.options_.errors.malformedReply);
                return;
            }
            handler(reply.get(), std::nullopt);
        },
        call.release());
}

} // namespace platform::dbus
