#include "win32.tray.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <string>
#include <utility>
#include <vector>

#include "base/win32/win32.file.hpp"
#include "win32.error.hpp"
#include "win32.handle.hpp"
#include "win32.message_window.hpp"

namespace shell::win32 {
namespace {

constexpr wchar_t window_class[] = L"shell.win32.tray";
// The icon's identifier among those of its window; the window has only this one.
constexpr UINT icon_id = 1;
// What the notification area sends the window for the icon's mouse and keyboard events.
constexpr UINT callback_message = WM_APP + 1;

// A menu item's text: '&' marks the next letter as the item's access key, so a literal one is
// doubled; the labels bind no key.
std::wstring menu_text(const std::string& label) {
    std::wstring text;
    for (const wchar_t c : base::win32::to_wide(label)) {
        text += c;
        if (c == L'&') {
            text += L'&';
        }
    }
    return text;
}

}  // namespace

struct Tray::State {
    TrayDesc desc;
    HICON icon = nullptr;
    UniqueMenu menu;
    // The message Explorer broadcasts to every top-level window when its taskbar (re)starts;
    // icons of the taskbar before were lost with it.
    UINT taskbar_created = 0;
    // What a click on the notification shown last does; one notification is shown at a time.
    std::function<void()> notice_clicked;
    // Declared last: destroyed first, while the rest is still there.
    MessageWindow window;

    ~State() {
        if (window.hwnd() != nullptr) {
            NOTIFYICONDATAW data = icon_data();
            (void)::Shell_NotifyIconW(NIM_DELETE, &data);
        }
    }

    [[nodiscard]] NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window.hwnd();
        data.uID = icon_id;
        return data;
    }

    // Adds the icon and asks for the version 4 messages. Fails while there is no taskbar (a
    // start at login before Explorer's): the icon then comes with its TaskbarCreated message.
    // That message may also come with the icon still there (Explorer sends it after a change of
    // the display's scale, for one); the icon is then given its image, tooltip and version again.
    bool add_icon() const {
        NOTIFYICONDATAW data = icon_data();
        // Version 4 shows no tooltip of the tray's own unless asked for with NIF_SHOWTIP.
        data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon != nullptr ? NIF_ICON : 0U);
        data.uCallbackMessage = callback_message;
        data.hIcon = icon;
        std::wstring tip = base::win32::to_wide(desc.tooltip);
        constexpr std::size_t tip_room = std::size(data.szTip) - 1;
        if (tip.size() > tip_room) {
            // Cut between characters, never between the two halves of a surrogate pair.
            const bool splits_pair = tip[tip_room] >= 0xDC00 && tip[tip_room] <= 0xDFFF;
            tip.resize(splits_pair ? tip_room - 1 : tip_room);
        }
        tip.copy(data.szTip, tip.size());
        if (::Shell_NotifyIconW(NIM_ADD, &data) == FALSE &&
            ::Shell_NotifyIconW(NIM_MODIFY, &data) == FALSE) {
            return false;
        }
        data.uVersion = NOTIFYICON_VERSION_4;
        return ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    }

    void show_menu(POINT at) {
        // Without the foreground the menu would not close when the user clicks elsewhere, and
        // the WM_NULL after it lets the next click on the icon open it again at once (the
        // documented remedy for TrackPopupMenu in the notification area).
        (void)::SetForegroundWindow(window.hwnd());
        UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON;
        flags |= ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const BOOL chosen =
            ::TrackPopupMenuEx(menu.get(), flags, at.x, at.y, window.hwnd(), nullptr);
        (void)::PostMessageW(window.hwnd(), WM_NULL, 0, 0);
        // Items are numbered from 1 in the order of the description; 0 is no choice.
        if (chosen <= 0 || static_cast<std::size_t>(chosen) > desc.menu.size() || !desc.on_menu) {
            return;
        }
        // Copies: the handler may end the tray (a quit) while it runs.
        const std::string id = desc.menu[static_cast<std::size_t>(chosen) - 1].id;
        const auto handler = desc.on_menu;
        handler(id);
    }

    void deliver(TrayEvent::Kind kind) const {
        if (desc.on_event) {
            const auto handler = desc.on_event;
            handler(TrayEvent{.kind = kind});
        }
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == callback_message) {
            // Version 4: the event in the low word of lparam, the anchor point in wparam.
            switch (LOWORD(lparam)) {
                case NIN_SELECT:
                case NIN_KEYSELECT:
                    deliver(TrayEvent::Kind::activate);
                    break;
                case WM_MBUTTONUP:
                    deliver(TrayEvent::Kind::secondary_activate);
                    break;
                case NIN_BALLOONUSERCLICK:
                    if (auto clicked = std::exchange(notice_clicked, nullptr)) {
                        clicked();
                    }
                    break;
                case NIN_BALLOONTIMEOUT:
                    notice_clicked = nullptr;
                    break;
                case WM_CONTEXTMENU:
                    show_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
                    break;
                default:
                    break;
            }
            return 0;
        }
        if (message == taskbar_created && taskbar_created != 0) {
            (void)add_icon();
            return 0;
        }
        return window.default_handling(message, wparam, lparam);
    }
};

result<std::unique_ptr<Tray>> Tray::create(HINSTANCE instance, TrayDesc desc, HICON icon) {
    auto state = std::make_unique<State>();
    state->desc = std::move(desc);
    state->icon = icon;
    state->menu.reset(::CreatePopupMenu());
    if (state->menu == nullptr) {
        return std::unexpected("could not create the tray menu: " +
                               system_error_text(::GetLastError()));
    }
    UINT item = 0;
    for (const MenuEntry& entry : state->desc.menu) {
        ++item;
        const BOOL added =
            entry.separator
                ? ::AppendMenuW(state->menu.get(), MF_SEPARATOR, 0, nullptr)
                : ::AppendMenuW(state->menu.get(), MF_STRING, item, menu_text(entry.label).c_str());
        if (added == FALSE) {
            return std::unexpected("could not add to the tray menu: " +
                                   system_error_text(::GetLastError()));
        }
    }

    state->taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: Explorer broadcasts TaskbarCreated to
    // top-level windows alone. A second tray in the same process finds the class registered.
    if (auto made = state->window.create<&State::handle>(
            {.name = window_class, .module = instance}, {.style = WS_OVERLAPPED, .parent = nullptr},
            *state);
        !made) {
        return std::unexpected(creation_error_text(made.error(), "the tray"));
    }
    // A failure here is no error: without a taskbar yet, the icon is added when one starts.
    (void)state->add_icon();
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<State> state) : m_state(std::move(state)) {}

namespace {

// Copies text into a fixed field of NOTIFYICONDATAW, cut between characters to fit.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
    std::wstring wide = base::win32::to_wide(text);
    constexpr std::size_t room = N - 1;
    if (wide.size() > room) {
        const bool splits_pair = wide[room] >= 0xDC00 && wide[room] <= 0xDFFF;
        wide.resize(splits_pair ? room - 1 : room);
    }
    wide.copy(field, wide.size());
    field[wide.size()] = L'\0';
}

}  // namespace

bool Tray::notify(const std::string& title, const std::string& body,
                  std::function<void()> clicked) {
    NOTIFYICONDATAW data = m_state->icon_data();
    data.uFlags = NIF_INFO;
    copy_field(data.szInfoTitle, title);
    copy_field(data.szInfo, body.empty() ? std::string(" ") : body);  // an empty text shows none
    data.dwInfoFlags = NIIF_INFO;
    if (::Shell_NotifyIconW(NIM_MODIFY, &data) == FALSE) {
        return false;
    }
    m_state->notice_clicked = std::move(clicked);
    return true;
}

bool Tray::set_label(std::string_view item_id, std::string_view label) {
    std::vector<MenuEntry>& entries = m_state->desc.menu;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id != item_id || entries[i].separator) {
            continue;
        }
        // Items are numbered from 1 in the order of the description, as when they were added.
        const auto item = static_cast<UINT>(i + 1);
        if (::ModifyMenuW(m_state->menu.get(), item, MF_BYCOMMAND | MF_STRING, item,
                          menu_text(std::string(label)).c_str()) == FALSE) {
            return false;
        }
        entries[i].label = std::string(label);
        return true;
    }
    return false;
}

Tray::~Tray() = default;

}  // namespace shell::win32
