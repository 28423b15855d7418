// Owners of the GLib, GIO and GTK resources the backends hold, declared once for
// the whole tree: `GUniquePtr<T>` frees a T with the function its library gives for it
// (one table below), and `GObjectPtr<T>` drops the reference to any GObject. A type
// missing from the table does not compile, so nothing is freed with the wrong function.
// A library with owners of the same kind (cairo) adds its own table in a header of its
// own with `VELMARIN_DEFINE_GPTR_DELETER`, so a role that does not use it needs none of
// its headers.
//
// For backends only (.cpp files and backend-private headers): the platform's public
// headers keep GLib out of the modules.
//
// Thread contract: an owner frees on the thread that drops it, so it follows its object's own
// thread rules.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace platform {

namespace glib {

// An owned source is attached to a context; its owner removes it from there, then lets go.
inline void destroySource(GSource* source)
{
    g_source_destroy(source);
    g_source_unref(source);
}

} // namespace glib

// A string GLib allocated is a GUniquePtr<char>; a NULL-terminated array of them is a
// GUniquePtr<char*>.
#define FOR_EACH_GLIB_DELETER(macro)              \
    macro(char, g_free)                           \
    macro(char*, g_strfreev)                      \
    macro(GError, g_error_free)                   \
    macro(GVariant, g_variant_unref)              \
    macro(GSource, glib::destroySource)           \
    macro(GMainLoop, g_main_loop_unref)           \
    macro(GKeyFile, g_key_file_free)

template<typename T>
struct GPtrDeleter;

#define VELMARIN_DEFINE_GPTR_DELETER(Type, freeFunction)              \
    template<>                                                        \
    struct GPtrDeleter<Type> {                                        \
        void operator()(Type* pointer) const { freeFunction(pointer); } \
    };
FOR_EACH_GLIB_DELETER(VELMARIN_DEFINE_GPTR_DELETER)

template<typename T>
using GUniquePtr = std::unique_ptr<T, GPtrDeleter<T>>;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

} // namespace platform
