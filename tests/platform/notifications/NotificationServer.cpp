/*
 * Runs a desktop notification server for tests on a private D-Bus bus that is started once per
 * test program through a gtest global environment. The constructor connects to that bus, registers
 * the object described by the introspection XML and requests the well-known notifications name.
 * Each method call then reaches the static `handleCall`, which records Notify and
 * CloseNotification arguments and answers from the server's configured state: capabilities, a
 * forced error, a delay, or holding calls unanswered. Tests see those answers only while they pump
 * the main loop, for example through the `waitFor` methods.
 */
#include "NotificationServer.h"

#include "platform/Services.h"
#include "platform/testing/RunLoopTesting.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace notification_testing {
namespace {

// The constructor registers `interfaces[0]`, so only this one interface is served; Notify's eight
// in-arguments appear in the same order as the `g_variant_get` format that `handleCall` uses to
// read them.
constexpr const char* Introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// As a gtest global environment, its `TearDown` runs once after all tests, so every server in the
// program shares one bus.
class PrivateBus : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (bus_) {
            g_test_dbus_down(bus_);
            g_object_unref(bus_);
            bus_ = nullptr;
        }
    }
    std::string address()
    {
        // The bus starts lazily on the first address request, so a test program that never asks
        // for it never launches a bus daemon.
        if (!bus_) {
            bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
            g_test_dbus_up(bus_);
        }
        return g_test_dbus_get_bus_address(bus_);
    }

private:
    GTestDBus* bus_ = nullptr;
};

// Registered during static initialisation; gtest owns the object from here, and the pointer stays
// valid for the whole run.
PrivateBus* const privateBus = static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

// Only the method-call slot is set; the lambda adapts GLib's typed signature to `handleCall`,
// whose header uses `void*` so it needs no GLib includes.
const GDBusInterfaceVTable serverVTable = {
    [](GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        NotificationServer::handleCall(connection, sender, path, interface, method, parameters, invocation, self);
    },
    nullptr, nullptr, { nullptr },
};

} // namespace

std::string privateBusAddress()
{
    return privateBus->address();
}

NotificationServer::NotificationServer(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities))
{
    GError* error = nullptr;
    // As a message-bus connection it sends Hello and gets a unique name, which it needs before
    // calling RequestName below.
    connection_ = g_dbus_connection_new_for_address_sync(privateBusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // On failure `connection_` stays null and the server is left unregistered; the destructor
    // checks for that case.
    if (!connection_) {
        ADD_FAILURE() << "test server cannot connect: " << error->message;
        g_error_free(error);
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(Introspection, nullptr);
    // Passing `this` as user data is what makes `rawSelf` in `handleCall` point at this server.
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
        node->interfaces[0], &serverVTable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << "test server cannot own its name: " << error->message;
        g_error_free(error);
        return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // A reply of 1 means this connection became the primary owner of the name.
    EXPECT_EQ(result, 1u) << "another notification server holds the name";
}

NotificationServer::~NotificationServer()
{
    // A delayed answer refers to the server.
    platform::testing::runMainUntil([&] { return delayedAnswers_ == 0; });
    // Each held invocation was given an extra reference in `handleCall`; this drops it without
    // ever sending a reply.
    for (auto* invocation : held_)
        g_object_unref(invocation);
    // The object is unregistered before the connection closes, so no call can arrive while the
    // connection is being torn down.
    if (connection_) {
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

void NotificationServer::failNotify(std::string errorName, std::string message)
{
    notifyError_ = std::pair { std::move(errorName), std::move(message) };
}

void NotificationServer::emitActionInvoked(uint32_t id, const std::string& key, const std::optional<std::string>& activationToken)
{
    // A null destination broadcasts the signal; the token signal is emitted first, so clients
    // receive it before ActionInvoked.
    if (activationToken)
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "ActivationToken", g_variant_new("(us)", id, activationToken->c_str()), nullptr);
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, key.c_str()), nullptr);
    // Flushing pushes the signals onto the bus now, so a test that pumps its client's loop next
    // can expect them.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void NotificationServer::emitNotificationClosed(uint32_t id, uint32_t reason)
{
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, reason), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

bool NotificationServer::waitForNotifyCalls(size_t count)
{
    return platform::testing::runMainUntil([&] { return notifyCalls_.size() >= count; });
}

bool NotificationServer::waitForCloseCalls(size_t count)
{
    return platform::testing::runMainUntil([&] { return closeCalls_.size() >= count; });
}

void NotificationServer::handleCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
    void* rawParameters, GDBusMethodInvocation* invocation, void* rawSelf)
{
    auto* self = static_cast<NotificationServer*>(rawSelf);
    auto* parameters = static_cast<GVariant*>(rawParameters);
    std::string name(method);
    // A held call returns before any dispatch, so a held Notify is not recorded in `notifyCalls_`
    // and does not use up an id.
    if (!self->answering_) {
        self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        return;
    }
    if (name == "GetCapabilities") {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (auto& capability : self->capabilities_)
            g_variant_builder_add(&list, "s", capability.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "velmarin-tests", "1", "1.2"));
    } else if (name == "CloseNotification") {
        uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        self->closeCalls_.push_back(id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Reason 3 is the notification spec's value for closing through CloseNotification; the
        // reply goes out before the signal.
        self->emitNotificationClosed(id, 3);
    } else if (name == "Notify") {
        NotifyCall call;
        const gchar *app, *icon, *summary, *body;
        GVariantIter *actions, *hints;
        // The `&s` strings point into `parameters` and are copied into the call below; the two
        // iterators are new allocations and are freed afterwards.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replacesId, &icon, &summary, &body, &actions,
            &hints, &call.expireTimeout);
        call.appName = app;
        call.icon = icon;
        call.summary = summary;
        call.body = body;
        const gchar* action;
        while (g_variant_iter_next(actions, "&s", &action))
            call.actions.push_back(action);
        const gchar* key;
        GVariant* value;
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                call.hints[key] = g_variant_get_string(value, nullptr);
            } else {
                // Non-string hints are printed without type annotations; for example, a double 3.0
                // is stored as "3.0" and an int32 5 as "5".
                gchar* text = g_variant_print(value, FALSE);
                call.hints[key] = text;
                g_free(text);
            }
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        // A failed Notify is still recorded, with id 0, and `nextId_` is not advanced.
        if (self->notifyError_) {
            self->notifyCalls_.push_back(call);
            g_dbus_method_invocation_return_dbus_error(invocation, self->notifyError_->first.c_str(),
                self->notifyError_->second.c_str());
            return;
        }
        // With replacesId 0, the first two calls get ids 1 and 2; a call with replacesId 7 gets 7
        // and leaves `nextId_` unchanged.
        call.id = call.replacesId ? call.replacesId : ++self->nextId_;
        self->notifyCalls_.push_back(call);
        if (!self->notifyDelay_) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
            return;
        }
        struct Answer {
            NotificationServer* server;
            GDBusMethodInvocation* invocation;
            uint32_t id;
        };
        // The counter lets the destructor wait until every timer has sent its answer; the destroy
        // notifier frees the `Answer` after the single run.
        ++self->delayedAnswers_;
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(self->notifyDelay_->count()), [](gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            --answer->server->delayedAnswers_;
            g_dbus_method_invocation_return_value(answer->invocation, g_variant_new("(u)", answer->id));
            return G_SOURCE_REMOVE;
        }, new Answer { self, invocation, call.id }, [](gpointer data) { delete static_cast<Answer*>(data); });
    } else {
        // Any other method name is rejected with UnknownMethod, and the method name is sent as the
        // error message.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

} // namespace notification_testing
