// A window: a top-level Win32 window holding one PageView, its life, its geometry at the
// window's DPI (per-monitor, version 2, as the application manifest declares), and the
// requests the program makes of it.
#include <shellscalingapi.h>

#include <string_view>
#include <utility>

#include "base/win32/win32.file.hpp"
#include "win32.internal.hpp"

namespace shell::win32 {
namespace {

// The class name create() registers its windows under.
constexpr const wchar_t* window_class_name = L"shell.win32.Window";
constexpr UINT base_dpi = USER_DEFAULT_SCREEN_DPI;  // 96: logical pixels are physical ones

// MulDiv multiplies in 64 bits and rounds to the nearest pixel: 800 logical at 144 DPI gives 800 *
// 144 / 96 = 1200.
int scaled(int logical, UINT dpi) {
    return ::MulDiv(logical, static_cast<int>(dpi), static_cast<int>(base_dpi));
}

// The reverse of scaled(). At 96 DPI and above a size survives the round trip: 101 logical at 120
// DPI is 126 physical, and 126 * 96 / 120 = 100.8 rounds back to 101.
int unscaled(int physical, UINT dpi) {
    return ::MulDiv(physical, static_cast<int>(base_dpi), static_cast<int>(dpi));
}

// Gives the DPI of a monitor the window may not be on yet, where GetDpiForWindow() would answer
// for the wrong one. A failed query or a zero becomes 96, so scaled() still gets a usable factor.
UINT monitor_dpi(HMONITOR monitor) {
    UINT x = base_dpi;
    UINT y = base_dpi;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) {
        return base_dpi;
    }
    return x;
}

}  // namespace

// Starts the record with the requested size, because record_geometry() skips a window that is not
// visible: a snapshot taken before the first show then still holds a usable logical size.
Win32ShellWindow::Win32ShellWindow(Win32ShellApp& app, WindowDesc desc)
    : Window(desc.label), m_app(app), m_desc(std::move(desc)) {
    m_state.width = m_desc.inner_size.width;
    m_state.height = m_desc.inner_size.height;
    m_state.decorated = true;
}

// Makes the window hidden (the style has no WS_VISIBLE), sizes it, then makes its page. Each early
// return destroys self, and the destructor sets m_dropping before it destroys the window, so the
// application is not told of the end of a window it never received.
result<std::unique_ptr<Win32ShellWindow>> Win32ShellWindow::create(Win32ShellApp& app,
                                                                   WindowDesc desc) {
    auto self = std::unique_ptr<Win32ShellWindow>(new Win32ShellWindow(app, std::move(desc)));
    // Without a taskbar button: a tool window, which the taskbar and Alt+Tab leave out.
    const DWORD ex_style = (self->m_desc.always_on_top ? WS_EX_TOPMOST : 0) |
                           (self->m_desc.skip_taskbar ? WS_EX_TOOLWINDOW : 0);
    const WindowClass window_class{
        .name = window_class_name,
        .icon = app.icon(),
        .cursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)),  // the arrow
        .background = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1),
    };
    const std::wstring title = base::win32::to_wide(self->m_desc.title);
    const WindowPlacement placement{
        .style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
        .ex_style = ex_style,
        .title = title.c_str(),
        .parent = nullptr,
        .x = CW_USEDEFAULT,
        .y = CW_USEDEFAULT,
        .width = CW_USEDEFAULT,
        .height = CW_USEDEFAULT,
    };
    if (auto made =
            self->m_window.create<&Win32ShellWindow::handle>(window_class, placement, *self);
        !made) {
        return std::unexpected("cannot create the window \"" + self->label() + "\" (error " +
                               std::to_string(made.error().code) + ")");
    }
    HWND window = self->hwnd();
    // The size can only be set now: the DPI is known once Windows has placed the window on a
    // monitor, and outer_size() reads the styles from the live window.
    const SIZE outer = self->outer_size(self->m_desc.inner_size, ::GetDpiForWindow(window));
    (void)::SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (self->m_desc.centered) {
        self->center_on_primary_monitor();
    }
    auto page = app.pages().make_page(window, self->m_desc);
    if (!page) {
        return std::unexpected(std::move(page.error()));
    }
    // The sizing above ran while m_page was still null, when fit_page() does nothing, so the page
    // needs this one explicit fit.
    self->m_page = std::move(*page);
    self->fit_page();
    return self;
}

// The order matters. m_dropping keeps WM_DESTROY from reporting a window that is already being
// dropped, and the page goes while the window that hosts it still exists.
Win32ShellWindow::~Win32ShellWindow() {
    m_dropping = true;
    m_page.reset();
    m_window.destroy();
}

// Turns a logical client size into the physical size of the whole frame. The styles are read from
// the window itself, so a style change must be set before this is called.
SIZE Win32ShellWindow::outer_size(Size inner, UINT dpi) const {
    RECT frame{0, 0, scaled(inner.width, dpi), scaled(inner.height, dpi)};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE));
    (void)::AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
    // The adjusted rectangle usually starts at negative coordinates, since the frame grows
    // outwards from the client area; only the differences are the size.
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Needs m_state to hold the wanted logical size already. If the monitor cannot be queried, the
// window stays where it is.
void Win32ShellWindow::center_on_primary_monitor() {
    HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (::GetMonitorInfoW(primary, &info) == FALSE) {
        return;
    }
    // The size the window has there: a move to a monitor of another DPI is followed by
    // WM_DPICHANGED, whose suggested rectangle keeps this one's place.
    const SIZE outer = outer_size(Size{m_state.width, m_state.height}, monitor_dpi(primary));
    // The work area leaves out the taskbar. With an area from 0 to 1920 and an outer width of 820,
    // x is (1920 - 820) / 2 = 550.
    const RECT& area = info.rcWork;
    const int x = area.left + (area.right - area.left - outer.cx) / 2;
    const int y = area.top + (area.bottom - area.top - outer.cy) / 2;
    (void)::SetWindowPos(hwnd(), nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32ShellWindow::fit_page() {
    if (m_page == nullptr) {
        return;
    }
    RECT client{};
    (void)::GetClientRect(hwnd(), &client);
    m_page->resize(client);
}

// Updates the normal geometry from the live window. A hidden, minimised or maximised window leaves
// the record alone, so the geometry to return to is not overwritten by that of a passing state.
void Win32ShellWindow::record_geometry() {
    if (::IsWindowVisible(hwnd()) == FALSE || ::IsIconic(hwnd()) != FALSE ||
        ::IsZoomed(hwnd()) != FALSE) {
        return;
    }
    RECT frame{};
    RECT client{};
    if (::GetWindowRect(hwnd(), &frame) == FALSE || ::GetClientRect(hwnd(), &client) == FALSE) {
        return;
    }
    // The size is kept in logical pixels, so it can be applied at another DPI; the position stays
    // in physical screen coordinates.
    const UINT dpi = ::GetDpiForWindow(hwnd());
    const int width = unscaled(client.right - client.left, dpi);
    const int height = unscaled(client.bottom - client.top, dpi);
    // An empty client area is not recorded: parse_window_states() rejects a size that is not
    // positive, and with it the records of all the other windows.
    if (width > 0 && height > 0) {
        m_state.width = width;
        m_state.height = height;
        m_state.x = frame.left;
        m_state.y = frame.top;
    }
}

// Applies a record in a fixed order: leave the maximised state, set the frame style, place the
// window, then maximise and show. A record with visible false does not hide a window that is
// already on screen.
void Win32ShellWindow::apply_state(const WindowState& state) {
    const bool visible = ::IsWindowVisible(hwnd()) != FALSE;
    if (visible && ::IsZoomed(hwnd()) != FALSE) {
        // The normal geometry is set on the normal window, so that leaving the maximised
        // state later returns to it.
        (void)::ShowWindow(hwnd(), SW_RESTORE);
    }
    // Set before any outer_size() call below, which reads the style back to work out the frame.
    // SWP_FRAMECHANGED in the later SetWindowPos calls makes Windows apply it.
    auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
    const DWORD frame = WS_CAPTION | WS_THICKFRAME;
    style = state.decorated ? (style | frame) : (style & ~frame);
    (void)::SetWindowLongPtrW(hwnd(), GWL_STYLE, static_cast<LONG_PTR>(style));
    // Assigned after the restore above, whose WM_SIZE makes record_geometry() overwrite the size
    // and position, and before center_on_primary_monitor(), which reads the size from here.
    m_state = state;
    m_state.fullscreen = false;

    // A recorded place is kept only while a monitor still shows it; otherwise the window goes
    // where it would have gone without a record.
    HMONITOR monitor = state.x && state.y
                           ? ::MonitorFromPoint(POINT{*state.x, *state.y}, MONITOR_DEFAULTTONULL)
                           : nullptr;
    // Only the top-left corner was tested. The size is worked out for the DPI of the monitor
    // found, as the window may still be on another one.
    if (monitor != nullptr) {
        const SIZE outer = outer_size(Size{state.width, state.height}, monitor_dpi(monitor));
        (void)::SetWindowPos(hwnd(), nullptr, *state.x, *state.y, outer.cx, outer.cy,
                             SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    } else {
        // Both are cleared together, so a snapshot of a window still hidden does not write the
        // lost place again.
        m_state.x.reset();
        m_state.y.reset();
        const SIZE outer = outer_size(Size{state.width, state.height}, ::GetDpiForWindow(hwnd()));
        (void)::SetWindowPos(hwnd(), nullptr, 0, 0, outer.cx, outer.cy,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        if (m_desc.centered) {
            center_on_primary_monitor();
        }
    }
    if (state.maximized) {
        if (visible) {
            (void)::ShowWindow(hwnd(), SW_MAXIMIZE);
        } else {
            // SW_MAXIMIZE would also make the hidden window visible, so the request waits for
            // show().
            m_show_maximized = true;
        }
    } else {
        // Drops a request left by an earlier record that was never shown.
        m_show_maximized = false;
    }
    if (state.visible && !visible) {
        show();
    }
}

// Refreshes the geometry where the window is in its normal state, then reads the flags live. For a
// maximised or hidden window the copy pairs the current flags with the last normal geometry.
WindowState Win32ShellWindow::snapshot() {
    record_geometry();
    WindowState state = m_state;
    state.visible = !m_dropping && ::IsWindowVisible(hwnd()) != FALSE;
    // A maximise still waiting for show() counts, otherwise saving before the first show would
    // lose it.
    state.maximized = ::IsZoomed(hwnd()) != FALSE || m_show_maximized;
    // WS_CAPTION is made of two bits, so the whole mask is compared; a test for nonzero would also
    // accept a window with just a border.
    state.decorated = (::GetWindowLongPtrW(hwnd(), GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
    // No window of this backend goes full screen yet: that request comes from the web view.
    state.fullscreen = false;
    return state;
}

void Win32ShellWindow::present_new() {
    show();
    set_focus(m_desc.activation);
}

// The waiting maximise is used up by one show. After that Windows keeps the maximised state while
// the window is hidden, and SW_SHOW brings it back as it was.
void Win32ShellWindow::show() {
    if (m_show_maximized) {
        m_show_maximized = false;
        (void)::ShowWindow(hwnd(), SW_SHOWMAXIMIZED);
        return;
    }
    (void)::ShowWindow(hwnd(), SW_SHOW);
}

// The geometry is recorded first because record_geometry() ignores a hidden window. The
// application is told last, when is_visible() already answers false.
void Win32ShellWindow::hide() {
    record_geometry();
    (void)::ShowWindow(hwnd(), SW_HIDE);
    m_app.window_hidden();
}

// The test is needed: SW_RESTORE on a maximised window would take it back to its normal size.
void Win32ShellWindow::unminimize() {
    if (::IsIconic(hwnd()) != FALSE) {
        (void)::ShowWindow(hwnd(), SW_RESTORE);
    }
}

// Shows and restores the window before asking for the foreground, so that the user gets a window
// they can see. The activation argument has no effect here.
void Win32ShellWindow::set_focus(const Activation& /*activation*/) {
    if (::IsWindowVisible(hwnd()) == FALSE) {
        show();
    }
    unminimize();
    // Allowed when the user's last input went to this program, or when a later launch passed its
    // right on (AllowSetForegroundWindow); otherwise Windows flashes the taskbar button instead.
    (void)::SetForegroundWindow(hwnd());
}

// Needs no null check: create() hands out a window only once its page is in place.
void Win32ShellWindow::navigate(const web::Url& url) {
    m_page->navigate(url);
}

bool Win32ShellWindow::is_visible() {
    return ::IsWindowVisible(hwnd()) != FALSE;
}

bool Win32ShellWindow::is_focused() {
    return ::GetForegroundWindow() == hwnd();
}

std::string Win32ShellWindow::current_url() {
    return m_page->current_url();
}

// Replaces any earlier handler. With an empty one, WM_CLOSE destroys the window without asking.
void Win32ShellWindow::on_close_requested(std::function<CloseAnswer()> handler) {
    m_close_handler = std::move(handler);
}

// Windows sends many of these messages from inside the ShowWindow, SetWindowPos and DestroyWindow
// calls of the other methods, so this runs in the middle of them. m_page is null until create()
// has set it and again during destruction, hence the checks.
LRESULT Win32ShellWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETMINMAXINFO:
            // Worked out at each request, so the limit follows the current DPI and frame style.
            // Without a minimum, the values Windows filled in stand.
            if (m_desc.min_inner_size) {
                const SIZE least = outer_size(*m_desc.min_inner_size, ::GetDpiForWindow(hwnd()));
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize = POINT{least.cx, least.cy};
            }
            return 0;
        case WM_DPICHANGED: {
            // Windows suggests the rectangle that keeps the window's logical size on the new
            // monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            (void)::SetWindowPos(hwnd(), nullptr, suggested->left, suggested->top,
                                 suggested->right - suggested->left,
                                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            fit_page();
            record_geometry();
            // SIZE_MAXHIDE and SIZE_MAXSHOW report that some other window was maximised or
            // restored, and say nothing about this one.
            if (m_page != nullptr && wparam != SIZE_MAXHIDE && wparam != SIZE_MAXSHOW) {
                m_page->set_visible(wparam != SIZE_MINIMIZED);
            }
            return 0;
        case WM_SETTINGCHANGE:
            // Windows names the light or dark choice "ImmersiveColorSet" when it changes.
            if (m_page != nullptr && lparam != 0 &&
                std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) ==
                    L"ImmersiveColorSet") {
                m_page->color_scheme_changed();
            }
            return m_window.default_handling(message, wparam, lparam);
        case WM_SHOWWINDOW:
            if (m_page != nullptr) {
                m_page->set_visible(wparam != FALSE);
            }
            return 0;
        case WM_MOVE:
            record_geometry();
            if (m_page != nullptr) {
                m_page->window_moved();
            }
            return 0;
        // The keyboard focus lands on the top-level window, which has no input of its own, and is
        // passed on to the page.
        case WM_SETFOCUS:
            if (m_page != nullptr) {
                m_page->take_focus();
            }
            return 0;
        case WM_CLOSE:
            if (m_close_handler) {
                // Called through a copy, so a handler that calls on_close_requested() does not
                // destroy the function object it is running in.
                const auto handler = m_close_handler;
                if (handler() == CloseAnswer::keep_open) {
                    return 0;  // the program keeps the window (the main window hides instead)
                }
            }
            (void)::DestroyWindow(hwnd());
            return 0;
        // Agrees without asking the close handler: a window that answers keep_open must not hold
        // up the end of the session.
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends and the process with it, without an exit request.
            if (wparam != FALSE) {
                m_app.save_window_states();
            }
            return 0;
        case WM_DESTROY:
            if (!m_dropping) {
                m_app.window_destroyed(*this);
            }
            return 0;
        default:
            return m_window.default_handling(message, wparam, lparam);
    }
}

}  // namespace shell::win32
