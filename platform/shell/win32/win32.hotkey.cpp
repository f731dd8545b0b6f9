#include "win32.hotkey.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "win32.error.hpp"
#include "win32.message_window.hpp"

namespace shell::win32 {
namespace {

constexpr wchar_t window_class[] = L"shell.win32.hotkey";
// The identifier of the one combination a HotKey registers for its own window.
constexpr int hotkey_id = 1;
// The timer that watches for the release of the key while it is held down, and its period.
constexpr UINT_PTR release_timer = 1;
constexpr UINT release_poll_ms = 50;

// The virtual-key code of a canonical key name, as the shortcut parser writes them.
std::optional<UINT> virtual_key_of(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        // The virtual-key codes of letters and digits are their upper-case ASCII codes.
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            return static_cast<UINT>(c);
        }
        return std::nullopt;
    }
    if (const std::optional<int> number = function_key_number(key)) {
        return static_cast<UINT>(VK_F1 + *number - 1);
    }
    struct Entry {
        std::string_view name;
        UINT code;
    };
    static constexpr std::array<Entry, 15> entries{{
        {"Space", VK_SPACE},
        {"Enter", VK_RETURN},
        {"Tab", VK_TAB},
        {"Escape", VK_ESCAPE},
        {"Backspace", VK_BACK},
        {"Delete", VK_DELETE},
        {"Insert", VK_INSERT},
        {"Home", VK_HOME},
        {"End", VK_END},
        {"PageUp", VK_PRIOR},
        {"PageDown", VK_NEXT},
        {"Up", VK_UP},
        {"Down", VK_DOWN},
        {"Left", VK_LEFT},
        {"Right", VK_RIGHT},
    }};
    for (const Entry& entry : entries) {
        if (entry.name == key) {
            return entry.code;
        }
    }
    return std::nullopt;
}

UINT hotkey_modifiers_of(std::uint8_t modifiers) {
    UINT mask = 0;
    if ((modifiers & mod_control) != 0) {
        mask |= MOD_CONTROL;
    }
    if ((modifiers & mod_shift) != 0) {
        mask |= MOD_SHIFT;
    }
    if ((modifiers & mod_alt) != 0) {
        mask |= MOD_ALT;
    }
    if ((modifiers & mod_super) != 0) {
        mask |= MOD_WIN;
    }
    return mask;
}

}  // namespace

struct HotKey::State {
    UINT key = 0;
    bool registered = false;
    // Between a press and the key's release. MOD_NOREPEAT asks the system for one WM_HOTKEY per
    // press, but Wine 8 ignores it and posts one per key repeat; the press counts only once the
    // key has been seen up again, so holding the keys is one press wherever the flag is ignored.
    bool held = false;
    std::function<void(ShortcutState)> handler;
    // Declared last: destroyed first, after the combination is unregistered.
    MessageWindow window;

    ~State() {
        if (registered) {
            (void)::UnregisterHotKey(window.hwnd(), hotkey_id);
        }
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_HOTKEY && wparam == hotkey_id) {
            if (held) {
                return 0;
            }
            held = true;
            (void)::SetTimer(window.hwnd(), release_timer, release_poll_ms, nullptr);
            // A copy, so that a handler that destroys this hotkey does not destroy the function
            // that is running.
            const auto pressed = handler;
            pressed(ShortcutState::pressed);
            return 0;
        }
        if (message == WM_TIMER && wparam == release_timer) {
            if ((::GetAsyncKeyState(static_cast<int>(key)) & 0x8000) == 0) {
                held = false;
                (void)::KillTimer(window.hwnd(), release_timer);
            }
            return 0;
        }
        return window.default_handling(message, wparam, lparam);
    }
};

result<std::unique_ptr<HotKey>> HotKey::create(HINSTANCE instance, const Shortcut& shortcut,
                                               std::function<void(ShortcutState)> handler) {
    const std::optional<UINT> key = virtual_key_of(shortcut.key);
    if (!key) {
        return std::unexpected("unknown key \"" + shortcut.key + "\"");
    }

    auto state = std::make_unique<State>();
    state->key = *key;
    state->handler = std::move(handler);
    // A message-only window: WM_HOTKEY is posted to it, and it needs no place on the desktop. A
    // second hotkey in the same process finds the class registered already.
    if (auto made = state->window.create<&State::handle>({.name = window_class, .module = instance},
                                                         {}, *state);
        !made) {
        return std::unexpected(creation_error_text(made.error(), "the shortcut"));
    }
    if (::RegisterHotKey(state->window.hwnd(), hotkey_id,
                         hotkey_modifiers_of(shortcut.modifiers) | MOD_NOREPEAT, *key) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
            return std::unexpected(
                Error(Error::Kind::unavailable,
                      display_text(shortcut, "Win") +
                          " is already taken by another program: " + system_error_text(error)));
        }
        return std::unexpected("could not register " + display_text(shortcut, "Win") + ": " +
                               system_error_text(error));
    }
    state->registered = true;
    return std::unique_ptr<HotKey>(new HotKey(std::move(state)));
}

HotKey::HotKey(std::unique_ptr<State> state) : m_state(std::move(state)) {}

HotKey::~HotKey() = default;

}  // namespace shell::win32
