#include "gtk.x11_hotkey.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::gtk {
namespace {

bool is_x11_display(GdkDisplay* display) {
    return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display),
                                      gdk_x11_display_get_type()) != FALSE;
}

// The X keysym of a canonical key name, as the shortcut parser writes them.
std::optional<KeySym> keysym_of(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z') {
            return XK_a + static_cast<KeySym>(c - 'A');
        }
        if (c >= '0' && c <= '9') {
            return XK_0 + static_cast<KeySym>(c - '0');
        }
        return std::nullopt;
    }
    if (const std::optional<int> number = function_key_number(key)) {
        return XK_F1 + static_cast<KeySym>(*number - 1);
    }
    struct Entry {
        std::string_view name;
        KeySym keysym;
    };
    static constexpr std::array<Entry, 15> entries{{
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"Up", XK_Up},
        {"Down", XK_Down},
        {"Left", XK_Left},
        {"Right", XK_Right},
    }};
    for (const Entry& entry : entries) {
        if (entry.name == key) {
            return entry.keysym;
        }
    }
    return std::nullopt;
}

unsigned int x_modifiers_of(std::uint8_t modifiers) {
    unsigned int mask = 0;
    if ((modifiers & mod_control) != 0) {
        mask |= ControlMask;
    }
    if ((modifiers & mod_shift) != 0) {
        mask |= ShiftMask;
    }
    if ((modifiers & mod_alt) != 0) {
        mask |= Mod1Mask;
    }
    if ((modifiers & mod_super) != 0) {
        mask |= Mod4Mask;
    }
    return mask;
}

// The modifier bit that a lock key sets, found through the keyboard's modifier map; 0 when the
// keyboard has no such key or it sets no modifier.
unsigned int modifier_mask_of(Display* display, KeySym keysym) {
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) {
        return 0;
    }
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return 0;
    }
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) {
                mask |= 1U << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

struct X11Hotkey::Grab {
    GdkDisplay* display = nullptr;  // GDK's default display, which outlives the hotkey
    GdkWindow* root = nullptr;      // owned by the display
    Display* xdisplay = nullptr;
    ::Window xroot = 0;
    KeyCode keycode = 0;
    unsigned int modifiers = 0;
    unsigned int lock_masks = 0;
    // Every modifier set grabbed: the combination with each subset of the lock modifiers, since
    // a passive grab only fires for the exact modifier state.
    std::vector<unsigned int> variants;
    Handler handler;
    bool held = false;
    bool filtering = false;

    void ungrab() {
        gdk_x11_display_error_trap_push(display);
        for (const unsigned int variant : variants) {
            XUngrabKey(xdisplay, keycode, variant, xroot);
        }
        // Waiting for the server makes the combination free for others the moment this returns,
        // not whenever the requests happen to be read.
        XSync(xdisplay, False);
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* state = static_cast<Grab*>(data);
        const auto* event = reinterpret_cast<const XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) {
            return GDK_FILTER_CONTINUE;
        }
        const XKeyEvent& key = event->xkey;
        if (key.keycode != state->keycode) {
            return GDK_FILTER_CONTINUE;
        }
        if (event->type == KeyPress) {
            if (state->held) {
                // Auto-repeat while the keys are held down: one press per gesture.
                return GDK_FILTER_REMOVE;
            }
            constexpr unsigned int relevant =
                ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
            if ((key.state & relevant & ~state->lock_masks) != state->modifiers) {
                return GDK_FILTER_CONTINUE;
            }
            state->held = true;
            state->handler(ShortcutState::pressed, static_cast<std::uint32_t>(key.time));
            return GDK_FILTER_REMOVE;
        }
        // The release of the key ends the gesture whatever the modifiers are by then: people
        // often let go of Ctrl and Shift before Space.
        if (!state->held) {
            return GDK_FILTER_CONTINUE;
        }
        state->held = false;
        state->handler(ShortcutState::released, static_cast<std::uint32_t>(key.time));
        return GDK_FILTER_REMOVE;
    }
};

result<std::unique_ptr<X11Hotkey>> X11Hotkey::grab(const Shortcut& shortcut, Handler handler) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::unexpected(Error(Error::Kind::unavailable, "no display is open"));
    }
    if (!is_x11_display(display)) {
        return std::unexpected(
            Error(Error::Kind::unavailable, "global shortcuts need an X11 display"));
    }
    const std::optional<KeySym> keysym = keysym_of(shortcut.key);
    if (!keysym) {
        return std::unexpected("unknown key \"" + shortcut.key + "\"");
    }

    auto state = std::make_unique<Grab>();
    state->display = display;
    state->xdisplay = gdk_x11_display_get_xdisplay(display);
    state->root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    state->xroot = gdk_x11_window_get_xid(state->root);
    state->keycode = XKeysymToKeycode(state->xdisplay, *keysym);
    if (state->keycode == 0) {
        return std::unexpected("the keyboard has no key \"" + shortcut.key + "\"");
    }
    state->modifiers = x_modifiers_of(shortcut.modifiers);
    state->handler = std::move(handler);

    // Caps Lock, Num Lock and Scroll Lock change the modifier state without being part of the
    // combination; each distinct lock bit doubles the grabs.
    std::vector<unsigned int> locks{LockMask};
    for (const KeySym lock : {KeySym{XK_Num_Lock}, KeySym{XK_Scroll_Lock}}) {
        const unsigned int mask = modifier_mask_of(state->xdisplay, lock);
        // A lock that shares its bit with the combination or with another lock adds nothing.
        bool known = (mask & state->modifiers) != 0;
        for (const unsigned int seen : locks) {
            known = known || mask == seen;
        }
        if (mask != 0 && !known) {
            locks.push_back(mask);
        }
    }
    for (const unsigned int mask : locks) {
        state->lock_masks |= mask;
    }
    for (unsigned int subset = 0; subset < (1U << locks.size()); ++subset) {
        unsigned int variant = state->modifiers;
        for (std::size_t i = 0; i < locks.size(); ++i) {
            if ((subset & (1U << i)) != 0) {
                variant |= locks[i];
            }
        }
        state->variants.push_back(variant);
    }

    // A grab that another client holds fails asynchronously with BadAccess; the trap syncs with
    // the server and says whether any of the grabs failed.
    gdk_x11_display_error_trap_push(display);
    for (const unsigned int variant : state->variants) {
        XGrabKey(state->xdisplay, state->keycode, variant, state->xroot, False, GrabModeAsync,
                 GrabModeAsync);
    }
    const int error = gdk_x11_display_error_trap_pop(display);
    if (error != 0) {
        // Release the variants that did succeed: a half-grabbed combination would swallow the
        // keys in some lock states without ever reaching the program that asked for them.
        state->ungrab();
        if (error == BadAccess) {
            return std::unexpected(
                Error(Error::Kind::unavailable,
                      display_text(shortcut, "Super") + " is already taken by another program"));
        }
        return std::unexpected("could not grab " + display_text(shortcut, "Super") + " (X error " +
                               std::to_string(error) + ")");
    }

    gdk_window_add_filter(state->root, &Grab::filter, state.get());
    state->filtering = true;
    return std::unique_ptr<X11Hotkey>(new X11Hotkey(std::move(state)));
}

X11Hotkey::X11Hotkey(std::unique_ptr<Grab> state) : m_state(std::move(state)) {}

X11Hotkey::~X11Hotkey() {
    if (m_state->filtering) {
        gdk_window_remove_filter(m_state->root, &Grab::filter, m_state.get());
    }
    m_state->ungrab();
}

}  // namespace shell::gtk
