// Owners of cairo's resources, in the table of GLib-style owners (`GUniquePtr<cairo_t>`).
// For the cairo backends only.
//
// Thread contract: as the cairo object owned, one thread at a time.
#pragma once

#include "platform/glib/GUniquePtr.h"

#include <cairo.h>

namespace platform {

#define FOR_EACH_CAIRO_DELETER(macro) \
    macro(cairo_t, cairo_destroy)     \
    macro(cairo_surface_t, cairo_surface_destroy)
FOR_EACH_CAIRO_DELETER(VELMARIN_DEFINE_GPTR_DELETER)

} // namespace platform
