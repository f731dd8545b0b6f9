// What only the X server can tell about a window, for the times GTK's own answer is wrong or
// missing.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace shell::gtk {

// Whether the X input focus is on the window (or a window inside it); nullopt when the display
// is not X11 or the window is not realized, where GTK's own answer holds.
[[nodiscard]] std::optional<bool> x11_has_focus(GtkWindow* window);

// The X server's current time, for presenting a window when no user event gives one; 0 when the
// display is not X11.
[[nodiscard]] std::uint32_t x11_server_time(GtkWindow* window);

}  // namespace shell::gtk
