// A window's stand-in page and its tries of the service, on Win32: the pauses as a timer of a
// message-only window, a try as a TCP connection to the service's host and port on a thread of its
// own (name lookup and connection block), the network's changes from NotifyIpInterfaceChange, and
// whether the window is shown as its page is told. What to do at each is Reconnect's
// (offline.hpp); the page calls the four entry points and loads what navigate is given.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shell/offline.hpp"
#include "win32.handle.hpp"
#include "win32.message_window.hpp"

namespace shell::win32::webview2 {

// A registration for the network's changes, cancelled when it goes; cancelling waits for a
// callback that is running, so none runs after.
struct CancelChangeNotification {
    void operator()(HANDLE registration) const noexcept;
};
using ChangeNotification = base::unique_resource<HANDLE, CancelChangeNotification>;

class OfflineWatch {
public:
    // page: the window's stand-in, a path on asset_host; visible: whether the window is shown
    // now; navigate loads an address in the page.
    OfflineWatch(std::string asset_scheme, std::string page, bool visible,
                 std::function<void(const std::string& address)> navigate);
    OfflineWatch(const OfflineWatch&) = delete;
    OfflineWatch& operator=(const OfflineWatch&) = delete;
    ~OfflineWatch();

    // The page could not be loaded for want of the service: the stand-in is loaded, and the
    // tries begin.
    void failed(const std::string& intended);
    // A page finished loading.
    void loaded(const std::string& address);
    // The window was shown or restored (true), hidden or minimised (false).
    void visible(bool shown);
    // The stand-in's address for a page that is not tried again by itself.
    [[nodiscard]] std::string stand_in(const std::string& intended) const;

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void apply(const ReconnectStep& step);
    void probe();

    Reconnect m_reconnect;
    std::function<void(const std::string&)> m_navigate;
    bool m_visible;
    MessageWindow m_window;
    // After the window, so that it goes first: no change is posted to a window that has gone.
    ChangeNotification m_network;
};

}  // namespace shell::win32::webview2
