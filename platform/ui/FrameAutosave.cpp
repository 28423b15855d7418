/*
 * Saves and restores window frames in the user defaults as four space-separated numbers under an
 * escaped key, and fits frames onto screens. frameOnWorkAreas keeps a frame that the work areas
 * fully cover. Otherwise it shrinks and moves the frame into the area it shares most with, or,
 * where none overlaps, the nearest area. centeredFrame and sizeAtLeast are small size helpers used
 * alongside it.
 */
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
    // No reserved characters are allowed through, so "Main Window" becomes "Main%20Window".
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
        // Parsing is locale-independent; end equal to cursor means no number was read, which
        // rejects a short or non-numeric entry.
        number = g_ascii_strtod(cursor, &end);
        if (end == cursor || !std::isfinite(number))
            return std::nullopt;
        cursor = end;
    }
    // Only trailing spaces may follow the fourth number: "10 20 300 200 " is read, "10 20 300 200
    // x" is not.
    while (*cursor == ' ')
        ++cursor;
    // A stored width or height of zero or less is treated as no remembered frame.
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
        // g_ascii_dtostr always writes a '.' decimal point, so rememberedFrame reads the same
        // value back.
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
    // Flooring keeps whole-pixel offsets: a 300×201 size in a 1000×800 area at 0,0 gives origin
    // (350, 299), since 599/2 = 299.5.
    return { { area.origin.x + std::floor((area.size.width - size.width) / 2),
                 area.origin.y + std::floor((area.size.height - size.height) / 2) },
        size };
}

Size sizeAtLeast(Size size, Size minimum)
{
    return { std::max(size.width, minimum.width), std::max(size.height, minimum.height) };
}

} // namespace platform

namespace platform {
namespace {

double overlap(double start, double length, double areaStart, double areaLength)
{
    // Length of the intersection of two intervals, or 0 when they are disjoint: [0, 100] with [80,
    // 200] gives 20.
    return std::max(0.0, std::min(start + length, areaStart + areaLength) - std::max(start, areaStart));
}

double sharedArea(Rect a, Rect b)
{
    return overlap(a.origin.x, a.size.width, b.origin.x, b.size.width) * overlap(a.origin.y, a.size.height, b.origin.y, b.size.height);
}

// How far apart two rectangles are (0 where they touch or overlap), squared.
double gapSquared(Rect a, Rect b)
{
    // At most one of the two differences is positive, and it is the horizontal gap.
    double dx = std::max({ 0.0, b.origin.x - (a.origin.x + a.size.width), a.origin.x - (b.origin.x + b.size.width) });
    double dy = std::max({ 0.0, b.origin.y - (a.origin.y + a.size.height), a.origin.y - (b.origin.y + b.size.height) });
    return dx * dx + dy * dy;
}

} // namespace

Rect frameOnWorkAreas(Rect frame, const std::vector<Rect>& workAreas)
{
    if (workAreas.empty())
        return frame;
    // Covered: the areas' overlaps add up to the whole frame (monitors do not overlap,
    // mirrored ones aside, which count once).
    double covered = 0;
    for (size_t i = 0; i < workAreas.size(); ++i) {
        bool mirrored = false;
        // An area equal to an earlier one is a mirror, so its overlap is not added twice.
        for (size_t j = 0; j < i && !mirrored; ++j)
            mirrored = workAreas[j] == workAreas[i];
        if (!mirrored)
            covered += sharedArea(frame, workAreas[i]);
    }
    // The 0.5 margin absorbs floating-point rounding in the summed overlaps.
    if (covered >= frame.size.width * frame.size.height - 0.5)
        return frame;

    const Rect* nearest = &workAreas.front();
    for (auto& area : workAreas) {
        double shared = sharedArea(frame, area), best = sharedArea(frame, *nearest);
        // The gap breaks ties only when neither area overlaps the frame; among overlapping areas,
        // the first with the largest overlap wins.
        if (shared > best || (shared == best && best == 0 && gapSquared(frame, area) < gapSquared(frame, *nearest)))
            nearest = &area;
    }
    // Shrinking first keeps the clamp bounds ordered; for example, x 1900 and width 400 on an area
    // from 0 to 1920 is clamped to 1520.
    Size size { std::min(frame.size.width, nearest->size.width), std::min(frame.size.height, nearest->size.height) };
    Point origin {
        std::clamp(frame.origin.x, nearest->origin.x, nearest->origin.x + nearest->size.width - size.width),
        std::clamp(frame.origin.y, nearest->origin.y, nearest->origin.y + nearest->size.height - size.height),
    };
    return { origin, size };
}

} // namespace platform
