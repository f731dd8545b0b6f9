#include "win32.page_view.hpp"

#include "base/win32/win32.file.hpp"

namespace shell::win32 {
namespace {

constexpr const wchar_t* placeholder_class = L"shell.win32.AddressPlaceholder";

LRESULT CALLBACK placeholder_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC dc = ::BeginPaint(window, &paint);
            RECT area{};
            (void)::GetClientRect(window, &area);
            (void)::FillRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            const int length = ::GetWindowTextLengthW(window);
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
            const LRESULT done = ::DefWindowProcW(window, message, wparam, lparam);
            (void)::InvalidateRect(window, nullptr, TRUE);
            return done;
        }
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

bool register_placeholder_class() {
    static const bool registered = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = &placeholder_proc;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
        info.lpszClassName = placeholder_class;
        return ::RegisterClassExW(&info) != 0;
    }();
    return registered;
}

class AddressPlaceholder final : public PageView {
public:
    explicit AddressPlaceholder(HWND window) : m_window(window) {}
    ~AddressPlaceholder() override {
        if (::IsWindow(m_window) != FALSE) {
            (void)::DestroyWindow(m_window);
        }
    }

    void navigate(const web::Url& url) override {
        m_url = url.href();
        (void)::SetWindowTextW(m_window, base::win32::to_wide(m_url).c_str());
    }
    [[nodiscard]] std::string current_url() const override { return m_url; }
    [[nodiscard]] HWND hwnd() const override { return m_window; }
    void resize(const RECT& bounds) override {
        (void)::MoveWindow(m_window, bounds.left, bounds.top, bounds.right - bounds.left,
                           bounds.bottom - bounds.top, TRUE);
    }

private:
    HWND m_window;
    std::string m_url;
};

}  // namespace

result<std::unique_ptr<PageView>> make_address_placeholder(HWND parent, const WindowDesc& desc) {
    if (!register_placeholder_class()) {
        return std::unexpected("cannot register the page placeholder's window class");
    }
    HWND window = ::CreateWindowExW(0, placeholder_class, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                    parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return std::unexpected("cannot create the page placeholder");
    }
    auto view = std::make_unique<AddressPlaceholder>(window);
    view->navigate(desc.url);
    return view;
}

}  // namespace shell::win32
