/*
 * Decides at start-up whether GTK's file panels use the desktop portal, by asking the session bus
 * for the portal's FileChooser version. The bus address is found without autolaunch and a private
 * connection is opened. One Properties.Get call is made with the caller's timeout, then the
 * connection is closed. Every failure along the way reads as version 0, so the portal goes unused.
 * A usable version leaves GTK_USE_PORTAL=1 in the environment.
 */
#include "platform/ui/PortalCheck.h"

#include "platform/glib/GUniquePtr.h"

#include <cstdlib>
#include <gio/gio.h>
#include <memory>
#include <string>

namespace platform {
namespace {

constexpr const char* PortalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* PortalObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* FileChooserInterface = "org.freedesktop.portal.FileChooser";
// Versions below this, and the 0 returned on any failure, keep GTK's own dialog.
constexpr guint32 FirstUsableVersion = 3;

// The session bus address, without GLib's X11 autolaunch: the check must not start a
// bus of its own where the session has none.
std::string sessionBusAddress()
{
    // A non-empty address wins; an empty variable falls through to the runtime directory's socket.
    if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    // e.g. XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/bus, escaped into a unix:path=
    // address so characters such as spaces or commas survive.
    std::string socket = std::string(runtime) + "/bus";
    if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS))
        return {};
    GUniquePtr<char> escaped(g_dbus_address_escape_value(socket.c_str()));
    return std::string("unix:path=") + escaped.get();
}

guint32 fileChooserVersion(std::chrono::milliseconds wait)
{
    std::string address = sessionBusAddress();
    if (address.empty())
        return 0;
    // rawError is reused for the call below; error takes ownership after each use, so a failure's
    // GError is freed either way.
    GError* rawError = nullptr;
    // A private connection: the check leaves nothing behind for GTK's own shared one.
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    GUniquePtr<GError> error(rawError);
    if (!connection)
        return 0;
    // The wait bounds this call in milliseconds (1500 by default) and so covers the portal's D-Bus
    // activation.
    GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(connection.get(), PortalBusName,
        PortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", FileChooserInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(wait.count()), nullptr, &rawError));
    error.reset(rawError);
    // Closed as soon as the one call is done, whether or not it succeeded.
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply)
        return 0;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    GUniquePtr<GVariant> version(boxed);
    // The property arrives boxed in a variant; any type other than uint32 counts as 0.
    return g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(version.get()) : 0;
}

} // namespace

PortalFileChooser usePortalFileChooserWhereOffered(std::chrono::milliseconds wait)
{
    // A variable already set decides alone, with no bus query: only a value starting with '1'
    // means Used, e.g. 0 or an empty value gives NotUsed.
    if (const char* explicitChoice = getenv("GTK_USE_PORTAL"))
        return explicitChoice[0] == '1' ? PortalFileChooser::Used : PortalFileChooser::NotUsed;
    if (fileChooserVersion(wait) < FirstUsableVersion)
        return PortalFileChooser::NotUsed;
    // Reached only where the variable was unset, so the overwrite flag changes nothing the user
    // chose.
    setenv("GTK_USE_PORTAL", "1", 1);
    return PortalFileChooser::Used;
}

} // namespace platform
