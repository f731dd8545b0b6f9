// The one way this backend makes a window of its own class: the class is registered the first
// time a window of that name is made, the owner's handler is set before the window exists, and
// every message from the first (WM_NCCREATE) on goes to that handler through one procedure. The
// object owns the window and destroys it when it goes.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "win32.error.hpp"

namespace shell::win32 {

// What a window class says beyond its procedure, which is always MessageWindow's.
struct WindowClass {
    const wchar_t* name = nullptr;
    HINSTANCE module = nullptr;  // null: the program's own
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

// Where and how the window is made. The default is a message-only window: no place on the
// desktop, only messages.
struct WindowPlacement {
    DWORD style = 0;
    DWORD ex_style = 0;
    const wchar_t* title = L"";
    HWND parent = HWND_MESSAGE;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class MessageWindow {
public:
    // Which step failed, and the system's error code.
    struct Error {
        enum class Step { register_class, create_window } step;
        DWORD code;
    };

    MessageWindow() = default;
    // The window knows this object's address: it can be neither copied nor moved.
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    ~MessageWindow() { destroy(); }

    // Registers the class when no class of its name exists yet (a second window of the class
    // finds it registered), then creates the window, whose messages go to (owner.*Handle)(message,
    // wparam, lparam) from WM_NCCREATE on; hwnd() is the window from then on too. The handler's
    // answer is the window procedure's: it leaves what it does not handle to default_handling().
    template <auto Handle, class Owner>
    [[nodiscard]] std::expected<void, Error> create(const WindowClass& window_class,
                                                    const WindowPlacement& placement,
                                                    Owner& owner) {
        HINSTANCE module =
            window_class.module != nullptr ? window_class.module : ::GetModuleHandleW(nullptr);
        WNDCLASSEXW info{};
        info.cbSize = sizeof info;
        info.lpfnWndProc = &MessageWindow::procedure;
        info.hInstance = module;
        info.hIcon = window_class.icon;
        info.hIconSm = window_class.icon;
        info.hCursor = window_class.cursor;
        info.hbrBackground = window_class.background;
        info.lpszClassName = window_class.name;
        if (::RegisterClassExW(&info) == 0) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_CLASS_ALREADY_EXISTS) {
                return std::unexpected(Error{Error::Step::register_class, error});
            }
        }
        m_owner = &owner;
        m_dispatch = [](void* target, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            return (static_cast<Owner*>(target)->*Handle)(message, wparam, lparam);
        };
        if (::CreateWindowExW(placement.ex_style, window_class.name, placement.title,
                              placement.style, placement.x, placement.y, placement.width,
                              placement.height, placement.parent, nullptr, module,
                              this) == nullptr) {
            m_owner = nullptr;
            return std::unexpected(Error{Error::Step::create_window, ::GetLastError()});
        }
        return {};
    }

    // The window; null before create() and once the window is destroyed, by this object or by
    // anyone else (DestroyWindow on it, or its parent's destruction).
    [[nodiscard]] HWND hwnd() const { return m_window; }

    // What the system does with a message the handler leaves.
    [[nodiscard]] LRESULT default_handling(UINT message, WPARAM wparam, LPARAM lparam) const {
        return ::DefWindowProcW(m_window, message, wparam, lparam);
    }

    // Destroys the window. Its owner hears nothing more: the messages of its destruction get the
    // system's handling, so an owner that is going away is not called.
    void destroy() {
        m_owner = nullptr;
        if (m_window != nullptr) {
            (void)::DestroyWindow(m_window);
        }
    }

private:
    using Dispatch = LRESULT (*)(void* owner, UINT message, WPARAM wparam, LPARAM lparam);

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<MessageWindow*>(
                reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
            self->m_window = window;
            (void)::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) {
            return ::DefWindowProcW(window, message, wparam, lparam);
        }
        const LRESULT answer = self->m_owner != nullptr
                                   ? self->m_dispatch(self->m_owner, message, wparam, lparam)
                                   : ::DefWindowProcW(window, message, wparam, lparam);
        if (message == WM_NCDESTROY) {
            // The window's last message: this object hears of it no more.
            (void)::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->m_window = nullptr;
        }
        // Nothing of this object is touched after a handler ran (except at WM_NCDESTROY, which
        // only the window's destruction sends): a handler may end its owner, and this with it.
        return answer;
    }

    HWND m_window = nullptr;
    void* m_owner = nullptr;
    Dispatch m_dispatch = nullptr;
};

// The text of a failed create() for the window of what (the shortcut, the tray): "could not
// register the tray's window class: " or "could not create the tray's window: ", then the
// system's message.
[[nodiscard]] inline std::string creation_error_text(const MessageWindow::Error& error,
                                                     std::string_view what) {
    const bool registering = error.step == MessageWindow::Error::Step::register_class;
    return (registering ? "could not register " : "could not create ") + std::string(what) +
           (registering ? "'s window class: " : "'s window: ") + system_error_text(error.code);
}

}  // namespace shell::win32
