#include "platform/notifications/NotifyParameters.h"

#include "platform/glib/GUniquePtr.h"

#include <gio/gio.h>

namespace platform::notify_parameters {
namespace {

constexpr const char* ApplicationName = "Velmarin";
// The desktop entry is named after the application id, as desktops match it.
constexpr const char* DesktopEntry = "org.velmarin.Velmarin";
// The freedesktop sound theme's name for the ordinary notification sound.
constexpr const char* DefaultSoundName = "message-new-instant";
constexpr const char* BadgeHint = "x-velmarin-badge";
// The hints of an incoming call: critical urgency and the standard category of the kind.
constexpr guchar CriticalUrgency = 2;
constexpr const char* IncomingCallCategory = "call.incoming";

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

} // namespace

GVariant* notifyParameters(const NotificationContent& content, const NotifyOptions& options)
{
    GVariantBuilder actionList;
    g_variant_builder_init(&actionList, G_VARIANT_TYPE("as"));
    for (auto& action : options.actions) {
        g_variant_builder_add(&actionList, "s", action.identifier.c_str());
        g_variant_builder_add(&actionList, "s", action.title.c_str());
    }
    g_variant_builder_add(&actionList, "s", ServiceDefaultActionKey);
    g_variant_builder_add(&actionList, "s", "");

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(DesktopEntry));
    if (options.sound == notification_records::Sound::Play)
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(DefaultSoundName));
    if (content.badge)
        g_variant_builder_add(&hints, "{sv}", BadgeHint, g_variant_new_double(*content.badge));
    if (options.kind == NotificationKind::IncomingCall) {
        // Desktops that ignore a timeout of 0 keep a critical notification on screen
        // until it is answered, and let it through Do Not Disturb.
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(CriticalUrgency));
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(IncomingCallCategory));
    }

    std::string body = plainOrMarkup(bodyText(content), options.bodyMarkup);
    // A notification the user must answer stays until answered.
    gint32 expireTimeout = options.actions.empty() ? -1 : 0;
    return g_variant_new("(susssasa{sv}i)", ApplicationName, options.replacesId, "", content.title.c_str(),
        body.c_str(), &actionList, &hints, expireTimeout);
}

} // namespace platform::notify_parameters
