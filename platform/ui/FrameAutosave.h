// Window frames remembered under an autosave name, across launches, in UserDefaults;
// plus the small geometry rules both window backends share.
//
// Thread contract: main thread (windows are main-thread objects).
#pragma once

#include "platform/foundation/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::frame_autosave {

// None where nothing usable is remembered under `name` (missing, malformed, not finite,
// or an empty size).
std::optional<Rect> rememberedFrame(const std::string& name);
void rememberFrame(const std::string& name, Rect frame);

} // namespace platform::frame_autosave

namespace platform {

// A frame of `size` centred in `area`.
Rect centeredFrame(Size size, Rect area);
// `size` grown where needed so that it is at least `minimum` in each dimension.
Size sizeAtLeast(Size size, Size minimum);
// A restored frame where it can be seen: unchanged where the monitors' work areas cover
// it; otherwise moved onto the nearest work area (the one it overlaps most, else the
// closest), keeping its size where it fits and shrunk to the area where it does not.
// Unchanged where there are no work areas.
Rect frameOnWorkAreas(Rect frame, const std::vector<Rect>& workAreas);

} // namespace platform
