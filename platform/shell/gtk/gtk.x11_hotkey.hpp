// A system-wide key combination, grabbed on the X11 root window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "shell/shell.hpp"

namespace shell::gtk {

class X11Hotkey {
public:
    // x_time is the X server time of the key event, for presenting a window with it.
    using Handler = std::function<void(ShortcutState state, std::uint32_t x_time)>;

    // Grabs the combination on the root window of GDK's default X display, for every combination
    // of the lock modifiers (Caps Lock, Num Lock). Fails with a text when the display is not X11,
    // the key is unknown, or another client holds the combination. Holding the keys down gives one
    // pressed event; the next comes only after a release.
    static result<std::unique_ptr<X11Hotkey>> grab(const Shortcut& shortcut, Handler handler);
    ~X11Hotkey();  // ungrabs
    X11Hotkey(const X11Hotkey&) = delete;
    X11Hotkey& operator=(const X11Hotkey&) = delete;

    struct Grab;  // the grabbed key on the root window and its event filter

private:
    explicit X11Hotkey(std::unique_ptr<Grab> state);
    std::unique_ptr<Grab> m_state;
};

}  // namespace shell::gtk
