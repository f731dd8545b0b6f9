// The GLib helpers (base/glib.hpp) in the backend's namespace.
#pragma once

#include "base/glib.hpp"

namespace shell::gtk {
using namespace base::glib;  // NOLINT(google-build-using-namespace): the backend's vocabulary
}  // namespace shell::gtk
