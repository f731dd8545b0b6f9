// Ownership and signal helpers for GLib objects, so that the backend holds every reference in an
// RAII handle and never writes a GLib cast macro (they expand to C-style casts).
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GStrvFree {
    void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};

template <class T>
using gobject_ptr = std::unique_ptr<T, GObjectUnref>;
using gchar_ptr = std::unique_ptr<gchar, GFree>;
using gerror_ptr = std::unique_ptr<GError, GErrorFree>;
using gstrv_ptr = std::unique_ptr<gchar*, GStrvFree>;
using gbytes_ptr = std::unique_ptr<GBytes, GBytesUnref>;

// Takes over a reference the caller already owns (a constructor's or a "transfer full" return).
template <class T>
[[nodiscard]] gobject_ptr<T> adopt(T* object) {
    return gobject_ptr<T>(object);
}

// Takes a reference of its own to an object someone else owns; released with the handle.
template <class T>
[[nodiscard]] gobject_ptr<T> retain(T* object) {
    // The parentheses call the function rather than GLib's typed macro of the same name.
    return gobject_ptr<T>(static_cast<T*>((g_object_ref)(object)));
}

// GObject "casts" between a type and its parent or interface structs. The C structs share their
// first member, so this is the same address reinterpretation that the GLib macros perform.
template <class To, class From>
[[nodiscard]] To* as(From* object) {
    return reinterpret_cast<To*>(object);
}

// g_signal_connect with a typed handler. GCallback is void (*)(void), which GCC accepts as the
// generic function pointer type in a cast without a warning.
template <class Handler>
gulong connect(gpointer instance, const char* signal, Handler* handler, gpointer data,
               GConnectFlags flags = GConnectFlags{}) {
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                                 nullptr, flags);
}

// The message of a GError, which is always set when a GLib call reports failure.
[[nodiscard]] inline std::string error_text(const gerror_ptr& error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                         : std::string(fallback);
}

}  // namespace shell::gtk
