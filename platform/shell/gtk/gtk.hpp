// The Linux backend of the shell: GTK 3, WebKitGTK 4.1, GIO, D-Bus, X11. Its entry points are the
// shell's (backend.hpp); what only this backend tells is here.
#pragma once

#include "shell/backend.hpp"

namespace shell::gtk {

// Without a session bus every launch becomes a running copy: claim_instance cannot find another.
[[nodiscard]] bool has_session_bus(const Instance& instance);

}  // namespace shell::gtk
