#include "platform/ui/FrameAutosave.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/glib/GUniquePtr.h"

#include <algorithm>
#include <cmath>
#include <glib.h>
#include <memory>

namespace platform::frame_autosave {
namespace {

// The name is escaped so that any autosave name makes a valid key-file key.
std::string keyFor(const std::string& name)
{
    GUniquePtr<char> escaped(g_uri_escape_string(name.c_str(), nullptr, FALSE));
    return "WindowFrame " + std::string(escaped.get());
}

} // namespace

std::optional<Rect> rememberedFrame(const std::string& name)
{
    auto text = UserDefaults::standardUserDefaults().stringForKey(keyFor(name));
    if (!text)
        return std::nullopt;
    double numbers[4];
    const char* cursor = text->c_str();
    for (double& number : numbers) {
        char* end = nullptr;
        number = g_ascii_strtod(cursor, &end);
        if (end == cursor || !std::isfinite(number))
            return std::nullopt;
        cursor = end;
    }
    while (*cursor == ' ')
        ++cursor;
    if (*cursor != '\0' || numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return Rect { { numbers[0], numbers[1] }, { numbers[2], numbers[3] } };
}

void rememberFrame(const std::string& name, Rect frame)
{
    // Locale-independent: GTK sets the process locale, which may use a decimal comma.
    std::string text;
    for (double number : { frame.origin.x, frame.origin.y, frame.size.width, frame.size.height }) {
        char buffer[G_ASCII_DTOSTR_BUF_SIZE];
        if (!text.empty())
            text += ' ';
        text += g_ascii_dtostr(buffer, sizeof buffer, number);
    }
    auto& defaults = UserDefaults::standardUserDefaults();
    auto key = keyFor(name);
    // Saving rewrites the file: skip it when nothing changed (moves report often).
    if (defaults.stringForKey(key) != text)
        defaults.setString(key, text);
}

} // namespace platform::frame_autosave

namespace platform {

Rect centeredFrame(Size size, Rect area)
{
    return { { area.origin.x + std::floor((area.size.width - size.width) / 2),
                 area.origin.y + std::floor((area.size.height - size.height) / 2) },
        size };
}

Size sizeAtLeast(Size size, Size minimum)
{
    return { std::max(size.width, minimum.width), std::max(size.height, minimum.height) };
}

} // namespace platform
