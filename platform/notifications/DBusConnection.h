// A backend's connection to one D-Bus service, for a backend that does all its D-Bus work
// on a thread of its own: the bus connection, made on first use and made again after it
// has closed; method calls to the service's object with a reply handler and a bounded
// wait; and one subscription to the signals of that object, renewed with the connection.
// It knows nothing of what the service is for.
//
// Thread contract:
// - Made and destroyed on any thread while no thread iterates its context. Every other
//   member function is called on the owner's thread: the one that iterates the context,
//   with it pushed as the thread-default context, because GDBus delivers replies and
//   signals to the context that was the thread default when a call or subscription began.
// - Connection users, reply handlers, the signal handler and the dropped handler run on
//   that thread. Each user and each reply handler runs exactly once: after `shutDown()`
//   a pending attempt or call ends with a cancellation error, and a user that asks later
//   gets `shuttingDown`. The owner keeps iterating the context until `finished()`, then
//   calls `close()` on the same thread before it stops.
#pragma once

#include "platform/foundation/Error.h"

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::dbus {

// The object that calls go to and whose signals are heard.
struct Service {
    const char* name; // the well-known bus name
    const char* objectPath;
    const char* interface;
};

// What the owner reports for the failures that are not GLib's or the service's own; those
// carry the remote error name as the domain where the service sent one, and GLib's text.
struct FailureErrors {
    Error shuttingDown; // a connection asked for after `shutDown()`
    Error busTimedOut; // the bus did not take the connection within the call timeout
    Error callTimedOut; // the service did not answer a call within the call timeout
    Error malformedReply; // a reply whose body is not of the type asked for
};

struct ConnectionOptions {
    // The bus to use; none means the session bus.
    std::optional<std::string> busAddress;
    // Bounds every wait: connecting to the bus and each call to the service.
    std::chrono::milliseconds callTimeout;
    // How long a call with a late handler stays open past the call timeout.
    std::chrono::milliseconds lateReplyWindow { std::chrono::minutes(2) };
    Service service;
    FailureErrors errors;
    // Names the connection's GSources, for whoever reads a main-context trace.
    std::string sourceName;
};

class Connection {
public:
    using User = std::move_only_function<void(GDBusConnection*, std::optional<Error>)>;
    using ReplyHandler = std::move_only_function<void(GDBusMessage* reply, std::optional<Error>)>;
    using LateReplyHandler = ReplyHandler;
    using SignalHandler = std::function<void(const char* sender, const char* signal, GVariant* parameters)>;
    using DroppedHandler = std::function<void()>;

    // `onSignal` hears every signal of the service's object; `onDropped` hears that a
    // closed connection was let go, so that what the owner learnt of the service through
    // it may be stale.
    Connection(GMainContext* context, ConnectionOptions options, SignalHandler onSignal, DroppedHandler onDropped);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Hands `user` the open connection, at once where there is one, otherwise once an
    // attempt to connect has ended (with its error if it failed). Users that ask while an
    // attempt runs wait for that attempt.
    void withConnection(User user);
    // Calls `method` of the service's object at `destination` (the well-known name or one
    // instance's unique name). `parameters` is consumed if floating; `replyType`, where
    // given, is the type the reply body must have.
    //
    // With `late`, a call the service has not answered at the call timeout ends `handler`
    // with `callTimedOut` but stays open for the late reply window: `late` then runs once,
    // with the reply or with what ended the wait. Otherwise `late` never runs.
    //
    // At most `MaxCallsInFlight` calls wait for their replies at once (a bus refuses more
    // pending replies of one connection); later ones are sent in order as replies come,
    // and their time-outs start when they are sent.
    void call(GDBusConnection* connection, const char* destination, const char* method, GVariant* parameters,
        const char* replyType, ReplyHandler handler, LateReplyHandler late = nullptr);
    static constexpr int MaxCallsInFlight = 64;

    // Ends every pending attempt and call; no attempt starts after it.
    void shutDown();
    // Shut down, and no attempt or call is pending.
    bool finished() const { return stopping_ && operationsInFlight_ == 0; }
    // Ends the subscription and closes the connection.
    void close();

private:
    struct Attempt;
    struct Call;

    bool isOwnerThread() const { return g_main_context_get_thread_default() == context_; }
    bool isOpen() const { return connection_ && !g_dbus_connection_is_closed(connection_); }
    // The steps of `withConnection` that make a new connection, in their order.
    void dropClosed();
    std::expected<std::string, Error> busAddress();
    void connectTo(const std::string& address);
    void attemptEnded(const Attempt& attempt, GAsyncResult* result);
    void connected(GDBusConnection* connection, std::optional<Error> error);
    void subscribe();
    void unsubscribe();
    void send(std::unique_ptr<Call> call);
    void sendQueued();

    GMainContext* const context_;
    const ConnectionOptions options_;
    const SignalHandler onSignal_;
    const DroppedHandler onDropped_;
    GCancellable* const cancellable_; // every call and connection attempt
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    bool connecting_ = false;
    std::vector<User> connectionWaiters_;
    int operationsInFlight_ = 0;
    int callsInFlight_ = 0;
    std::deque<std::unique_ptr<Call>> queuedCalls_;
    bool stopping_ = false;
};

} // namespace platform::dbus
