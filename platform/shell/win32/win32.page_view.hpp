// What shows a window's page: one object per window, which the window asks for when it is made
// and which lives in the window's client area as a child window. The web view (WebView2) comes
// here; until it exists, AddressPlaceholder stands in: it loads nothing and only shows the
// address the window is on, so that a window is visibly not empty and the program's routing
// can be seen and checked.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace shell::win32 {

class PageView {
public:
    PageView() = default;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;
    virtual ~PageView() = default;

    virtual void navigate(const web::Url& url) = 0;
    // The URL of the page shown now.
    [[nodiscard]] virtual std::string current_url() const = 0;
    // The child window that shows the page.
    [[nodiscard]] virtual HWND hwnd() const = 0;
    // Fits the page into the given part of the parent's client area (physical pixels).
    virtual void resize(const RECT& bounds) = 0;
};

// Makes the page of a new window inside parent. The description carries the first page and the
// hooks that a web view calls (navigation_hook for the page's own navigations, page_load_hook
// when a page has finished loading).
using PageViewFactory =
    std::function<result<std::unique_ptr<PageView>>(HWND parent, const WindowDesc& desc)>;

// The placeholder: a child window that draws the address of the page the window is on, and
// whose window text is that address. It never loads a page, so page_load_hook never runs (a
// smoke test that waits for a load waits in vain) and navigation_hook is not asked.
[[nodiscard]] result<std::unique_ptr<PageView>> make_address_placeholder(HWND parent,
                                                                         const WindowDesc& desc);

}  // namespace shell::win32
