// What shows a window's page: one object per window, which the window asks for when it is made
// and which lives in the window's client area as a child window (the web view,
// win32.webview2.hpp).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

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
    // The window was shown or restored (true), hidden or minimised (false): a page nobody sees
    // need not draw.
    virtual void set_visible(bool visible) = 0;
    // The window moved on the screen: what the page shows outside it (a list's drop-down) follows.
    virtual void window_moved() = 0;
    // The window took the keyboard focus: the page gets it.
    virtual void take_focus() = 0;
    // The desktop's light or dark preference may have changed: the page follows it.
    virtual void color_scheme_changed() = 0;
};

// What shows the pages of the program's windows (the web view, win32.webview2.hpp).
class PageViews {
public:
    PageViews() = default;
    PageViews(const PageViews&) = delete;
    PageViews& operator=(const PageViews&) = delete;
    virtual ~PageViews() = default;

    // Makes the page of a new window inside parent. The description carries the first page and
    // the hooks that a web view calls (navigation_hook for the page's own navigations,
    // page_load_hook when a page has finished loading).
    virtual result<std::unique_ptr<PageView>> make_page(HWND parent, const WindowDesc& desc) = 0;
    // Sends one event to the frames of every page that listen for it (App::emit_event).
    virtual void emit_event(std::string_view name, std::string detail_json) = 0;
};

}  // namespace shell::win32
