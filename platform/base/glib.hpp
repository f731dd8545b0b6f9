// Ownership, casts and signal connection for GLib objects, written once for every layer that
// uses GLib: an RAII handle for every reference, and never a GLib cast macro (they expand to
// C-style casts).
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <concepts>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>

#include "base/unique_resource.hpp"

namespace base::glib {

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
struct GVariantUnref {
    void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};
struct GMainLoopUnref {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
struct GSourceUnref {
    void operator()(GSource* source) const noexcept { g_source_unref(source); }
};
struct GDBusNodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const noexcept { g_dbus_node_info_unref(info); }
};
struct GKeyFileUnref {
    void operator()(GKeyFile* file) const noexcept { g_key_file_unref(file); }
};

template <class T>
using gobject_ptr = unique_resource<T*, GObjectUnref>;
using gchar_ptr = unique_resource<gchar*, GFree>;
using gerror_ptr = unique_resource<GError*, GErrorFree>;
using gstrv_ptr = unique_resource<gchar**, GStrvFree>;
using gbytes_ptr = unique_resource<GBytes*, GBytesUnref>;
using gvariant_ptr = unique_resource<GVariant*, GVariantUnref>;
using gmainloop_ptr = unique_resource<GMainLoop*, GMainLoopUnref>;
using gsource_ptr = unique_resource<GSource*, GSourceUnref>;
using gnodeinfo_ptr = unique_resource<GDBusNodeInfo*, GDBusNodeInfoUnref>;
using gkeyfile_ptr = unique_resource<GKeyFile*, GKeyFileUnref>;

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

// The GType of a GObject struct, for the checked cast below: a layer that knows the type
// specialises it with `static GType get()` (the type's _get_type function).
template <class T>
struct gtype {};

template <class T>
concept known_gtype = requires {
    { gtype<T>::get() } -> std::same_as<GType>;
};

// GObject "casts" between a type and its parent or interface structs. The C structs share their
// first member, so this is the address reinterpretation the GLib macros perform; debug builds
// check the instance's type as they do, for every type whose gtype is known, so that a wrong
// cast is reported where it happens.
template <class To, class From>
[[nodiscard]] To* as(From* object) {
#ifndef NDEBUG
    if constexpr (known_gtype<To>) {
        if (object != nullptr) {
            return reinterpret_cast<To*>(g_type_check_instance_cast(
                reinterpret_cast<GTypeInstance*>(object), gtype<To>::get()));
        }
    }
#endif
    return reinterpret_cast<To*>(object);
}

// g_signal_connect with a typed handler, whose last parameter must take the data as given (or as
// the untyped gpointer): a handler written for other data does not compile. GCallback is
// void (*)(void), which GCC accepts as the generic function pointer type in a cast without a
// warning.
template <class Data, class... Args>
constexpr void check_handler_data() {
    static_assert(sizeof...(Args) >= 1, "a signal handler takes the data last");
    using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>;
    static_assert(std::is_same_v<Last, Data*> || std::is_same_v<Last, gpointer>,
                  "the handler's last parameter does not take this data");
}

template <class Data, class R, class... Args>
gulong connect(gpointer instance, const char* signal, R (*handler)(Args...), Data* data,
               GConnectFlags flags = GConnectFlags{}) {
    check_handler_data<Data, Args...>();
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler),
                                 const_cast<std::remove_const_t<Data>*>(data), nullptr, flags);
}

// The same for data that the connection owns: it is deleted when the handler goes, with the
// instance or on a disconnection.
template <class Data, class R, class... Args>
gulong connect_owned(gpointer instance, const char* signal, R (*handler)(Args...), Data* data) {
    check_handler_data<Data, Args...>();
    return g_signal_connect_data(
        instance, signal, reinterpret_cast<GCallback>(handler), data,
        [](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, GConnectFlags{});
}

// The same for a handler that takes no data.
template <class R, class... Args>
gulong connect(gpointer instance, const char* signal, R (*handler)(Args...), std::nullptr_t,
               GConnectFlags flags = GConnectFlags{}) {
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), nullptr,
                                 nullptr, flags);
}

// The message of a GError, which is always set when a GLib call reports failure.
[[nodiscard]] inline std::string error_text(const gerror_ptr& error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                         : std::string(fallback);
}

}  // namespace base::glib

// Specialises base::glib::gtype for a GObject struct.
#define BASE_GLIB_GTYPE(Type, getter)           \
    template <>                                 \
    struct base::glib::gtype<Type> {            \
        static GType get() { return getter(); } \
    }

BASE_GLIB_GTYPE(GApplication, g_application_get_type);
BASE_GLIB_GTYPE(GDBusConnection, g_dbus_connection_get_type);
BASE_GLIB_GTYPE(GAppLaunchContext, g_app_launch_context_get_type);
BASE_GLIB_GTYPE(GAppInfo, g_app_info_get_type);
