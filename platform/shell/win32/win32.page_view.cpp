/*
 * Shows a page's address in place of the page, as centred text on a white child window. The
 * window's own text is what gets drawn: navigate sets it, handle sees the resulting WM_SETTEXT and
 * asks for a repaint, and the next WM_PAINT reads the text back. The factory at the end creates
 * the window before the first navigate, which needs a window to write to.
 */
#include "win32.page_view.hpp"

#include "base/win32/win32.file.hpp"
#include "win32.message_window.hpp"

namespace shell::win32 {
namespace {

constexpr const wchar_t* placeholder_class = L"shell.win32.AddressPlaceholder";

class AddressPlaceholder final : public PageView {
public:
    // Binds the window's messages to handle on this object, so the object must stay at its address
    // while the window exists.
    [[nodiscard]] result<> create(HWND parent) {
        const WindowClass window_class{
            .name = placeholder_class,
            .cursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)),  // the arrow
        };
        auto made = m_window.create<&AddressPlaceholder::handle>(
            window_class, {.style = WS_CHILD | WS_VISIBLE, .parent = parent}, *this);
        if (!made) {
            return std::unexpected(made.error().step == MessageWindow::Error::Step::register_class
                                       ? "cannot register the page placeholder's window class"
                                       : "cannot create the page placeholder");
        }
        return {};
    }

    void navigate(const web::Url& url) override {
        // Kept apart from the window's text, so current_url answers in UTF-8 without converting
        // back, even if setting the text fails.
        m_url = url.href();
        (void)::SetWindowTextW(m_window.hwnd(), base::win32::to_wide(m_url).c_str());
    }
    [[nodiscard]] std::string current_url() const override { return m_url; }
    [[nodiscard]] HWND hwnd() const override { return m_window.hwnd(); }
    // MoveWindow takes a size, not a second corner: bounds of 10, 20, 110, 220 give a window 100
    // wide and 200 high at 10, 20.
    void resize(const RECT& bounds) override {
        (void)::MoveWindow(m_window.hwnd(), bounds.left, bounds.top, bounds.right - bounds.left,
                           bounds.bottom - bounds.top, TRUE);
    }

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        HWND window = m_window.hwnd();
        switch (message) {
            case WM_PAINT: {
                PAINTSTRUCT paint{};
                // BeginPaint also clears the update region; without it Windows would keep sending
                // WM_PAINT.
                HDC dc = ::BeginPaint(window, &paint);
                RECT area{};
                (void)::GetClientRect(window, &area);
                (void)::FillRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
                const int length = ::GetWindowTextLengthW(window);
                // One more than the length, for the terminating null that GetWindowTextW writes.
                // For 5 characters the buffer holds 6, the call returns 5, and the resize drops
                // the null.
                std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
                text.resize(
                    static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
                (void)::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
                (void)::SetBkMode(dc, TRANSPARENT);
                (void)::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_PATH_ELLIPSIS);
                (void)::EndPaint(window, &paint);
                return 0;
            }
            case WM_SETTEXT: {
                // The default handling stores the new text, so it must run before the repaint is
                // requested; its result is still what the sender gets.
                const LRESULT done = m_window.default_handling(message, wparam, lparam);
                (void)::InvalidateRect(window, nullptr, TRUE);
                return done;
            }
            default:
                return m_window.default_handling(message, wparam, lparam);
        }
    }

    MessageWindow m_window;
    std::string m_url;
};

}  // namespace

result<std::unique_ptr<PageView>> make_address_placeholder(HWND parent, const WindowDesc& desc) {
    auto view = std::make_unique<AddressPlaceholder>();
    if (auto made = view->create(parent); !made) {
        return std::unexpected(std::move(made.error()));
    }
    view->navigate(desc.url);
    return view;
}

}  // namespace shell::win32
