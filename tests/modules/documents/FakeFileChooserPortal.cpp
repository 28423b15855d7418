/*
 * Runs the fake portal on a thread of its own with a private GLib main context. serve connects to
 * the given bus, registers the FileChooser object at the desktop path and claims the portal's
 * name, setting serving_ or failed_ under the mutex for waitUntilServing. Each OpenFile or
 * SaveFile call records its request, takes the next queued answer (a default cancel when none is
 * left), replies with the request path at once, and schedules the Response signal as an idle
 * source on the same context so it goes out after the reply. The destructor quits the loop through
 * that context and joins the thread before freeing the loop and context.
 */
#include "FakeFileChooserPortal.h"

#include "platform/testing/RunLoopTesting.h"

#include <gio/gio.h>

namespace documents::testing {
namespace {

// The node holds a single interface, which the registration relies on by taking interfaces[0];
// version is read-only, so no property setter is needed.
constexpr const char* Introspection = R"(
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The portal's request path: the caller's unique name without ':' and with '.' as '_',
// then the token the caller chose, so that it can subscribe before it calls.
std::string requestPath(const char* sender, const std::string& token)
{
    // For example, sender ":1.42" with token "t" gives
    // "/org/freedesktop/portal/desktop/request/1_42/t".
    std::string name(sender[0] == ':' ? sender + 1 : sender);
    for (char& c : name) {
        if (c == '.')
            c = '_';
    }
    return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
}

struct PendingResponse {
    GDBusConnection* connection;
    std::string caller;
    std::string path;
    PortalAnswer answer;
};

gboolean sendResponse(gpointer data)
{
    // Takes ownership of the record allocated in handleMethodCall, so it is freed when this
    // callback returns.
    std::unique_ptr<PendingResponse> pending(static_cast<PendingResponse*>(data));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& uri : pending->answer.uris)
        g_variant_builder_add(&uris, "s", uri.c_str());
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // A cancel answer has no URIs and sends an empty "uris" list.
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
    // Sent to the caller alone, as portals do: GTK listens without a match rule.
    g_dbus_connection_emit_signal(pending->connection, pending->caller.c_str(), pending->path.c_str(), "org.freedesktop.portal.Request",
        "Response", g_variant_new("(ua{sv})", pending->answer.response, &results), nullptr);
    // Drops the connection reference taken when the response was scheduled.
    g_object_unref(pending->connection);
    return G_SOURCE_REMOVE;
}

} // namespace

// Members start in declaration order, so context_ and loop_ exist before the thread runs serve;
// busAddress is copied into the lambda because the caller's string may not outlive the thread.
FakeFileChooserPortal::FakeFileChooserPortal(const std::string& busAddress)
    : context_(g_main_context_new())
    , loop_(g_main_loop_new(context_, FALSE))
    , thread_([this, busAddress] { serve(busAddress); })
{
}

FakeFileChooserPortal::~FakeFileChooserPortal()
{
    // The quit runs as an idle source on the portal's context, so the serving thread dispatches it
    // itself.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // Joining first means the serving thread no longer touches the loop or context when they are
    // released below.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeFileChooserPortal::serve(std::string busAddress)
{
    // With this context as the thread default, GDBus dispatches method calls and name-ownership
    // callbacks here, on the serving thread.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // On a failed connection, failed_ ends waitUntilServing with false and the loop never runs;
    // the destructor's join then returns at once.
    if (!connection) {
        std::lock_guard lock(mutex_);
        failed_ = true;
        g_main_context_pop_thread_default(context_);
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(Introspection, nullptr);
    // Static, so the table outlives the registration; the set-property slot is null because
    // version cannot be written.
    static const GDBusInterfaceVTable vtable = {
        &FakeFileChooserPortal::handleMethodCall,
        &FakeFileChooserPortal::handleGetProperty,
        nullptr,
        {},
    };
    unsigned registration = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
        node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The acquired callback marks serving; the lost callback marks failure only if the name was
    // never held, so a later loss leaves failed_ false.
    unsigned owner = g_bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop",
        G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<FakeFileChooserPortal*>(data);
            std::lock_guard lock(self->mutex_);
            self->serving_ = true;
        },
        [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<FakeFileChooserPortal*>(data);
            std::lock_guard lock(self->mutex_);
            self->failed_ = !self->serving_;
        },
        this, nullptr);
    // Blocks until the destructor's quit source runs, then undoes the set-up in reverse order.
    g_main_loop_run(loop_);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection, registration);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_context_pop_thread_default(context_);
}

bool FakeFileChooserPortal::waitUntilServing()
{
    // Waits until either flag is set, then reports serving_; if the wait gives up, the result is
    // false.
    return platform::testing::runMainUntil([this] {
        std::lock_guard lock(mutex_);
        return serving_ || failed_;
    }) && [this] {
        std::lock_guard lock(mutex_);
        return serving_;
    }();
}

void FakeFileChooserPortal::setVersion(unsigned version)
{
    std::lock_guard lock(mutex_);
    version_ = version;
}

void FakeFileChooserPortal::enqueue(PortalAnswer answer)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<PortalRequest> FakeFileChooserPortal::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeFileChooserPortal::handleMethodCall(GDBusConnection* connection, const char* sender, const char*, const char*,
    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* data)
{
    auto* self = static_cast<FakeFileChooserPortal*>(data);
    const char* parent = nullptr;
    const char* title = nullptr;
    GVariant* options = nullptr;
    // The strings are borrowed from parameters; options gets its own reference, released once the
    // lookups are done.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    PortalRequest request;
    request.method = method;
    request.parentWindow = parent;
    // Keys the caller left out keep the request's defaults of false and an empty name.
    g_variant_lookup(options, "multiple", "b", &request.multiple);
    g_variant_lookup(options, "modal", "b", &request.modal);
    const char* currentName = nullptr;
    if (g_variant_lookup(options, "current_name", "&s", &currentName))
        request.currentName = currentName;
    const char* token = nullptr;
    // A caller that sent no handle_token gets "velmarin" as the last path component.
    std::string handleToken = g_variant_lookup(options, "handle_token", "&s", &token) ? token : "velmarin";
    g_variant_unref(options);
    // With the queue empty this stays a default answer, response 1 with no URIs, which is a
    // cancel.
    PortalAnswer answer;
    {
        std::lock_guard lock(self->mutex_);
        self->requests_.push_back(std::move(request));
        if (!self->answers_.empty()) {
            answer = std::move(self->answers_.front());
            self->answers_.pop_front();
        }
    }

    std::string path = requestPath(sender, handleToken);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    // The person answers after the request is made, never inside the call.
    auto* pending = new PendingResponse { G_DBUS_CONNECTION(g_object_ref(connection)), sender, path, std::move(answer) };
    GSource* later = g_idle_source_new();
    g_source_set_callback(later, sendResponse, pending, nullptr);
    // Attached to the portal's own context, so the signal is emitted on the serving thread after
    // this handler has returned.
    g_source_attach(later, self->context_);
    g_source_unref(later);
}

GVariant* FakeFileChooserPortal::handleGetProperty(GDBusConnection*, const char*, const char*, const char*,
    const char* property, GError** error, void* data)
{
    auto* self = static_cast<FakeFileChooserPortal*>(data);
    // Only "version" is known; it is read under the mutex because setVersion may run on other
    // threads.
    if (g_strcmp0(property, "version") == 0) {
        std::lock_guard lock(self->mutex_);
        return g_variant_new_uint32(self->version_);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

} // namespace documents::testing
