// winsock2.h before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "win32.webview2_offline.hpp"

#include <iphlpapi.h>

#include <system_error>
#include <thread>
#include <utility>

#include "base/win32/win32.file.hpp"

namespace shell::win32::webview2 {
namespace {

constexpr const wchar_t* watch_class = L"shell.win32.OfflineWatch";
constexpr UINT_PTR wait_timer = 1;
// Posted by a try's thread: lparam says whether the service took the connection.
constexpr UINT probed_message = WM_APP + 1;
// Posted from the system's thread when an interface of the network changed.
constexpr UINT network_message = WM_APP + 2;

// Long enough for a slow network's handshake, short enough that a try which hangs (a network that
// drops packets rather than refusing) does not hold up the next one for long.
constexpr long probe_timeout_s = 5;

// Whether a TCP connection to the host and port is taken, trying each address the name has.
bool connects(const std::string& host, std::uint16_t port) {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    bool reachable = false;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const std::wstring service = std::to_wstring(port);
    if (::GetAddrInfoW(base::win32::to_wide(host).c_str(), service.c_str(), &hints, &found) == 0) {
        for (const ADDRINFOW* address = found; address != nullptr && !reachable;
             address = address->ai_next) {
            const SOCKET socket =
                ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
            if (socket == INVALID_SOCKET) {
                continue;
            }
            u_long nonblocking = 1;
            (void)::ioctlsocket(socket, FIONBIO, &nonblocking);
            if (::connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
                reachable = true;
            } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
                // Winsock says a connection made by becoming writable, and a refused one in the
                // exceptions.
                fd_set writable;
                fd_set failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(socket, &writable);
                FD_SET(socket, &failed);
                timeval wait{probe_timeout_s, 0};
                reachable = ::select(0, nullptr, &writable, &failed, &wait) > 0 &&
                            FD_ISSET(socket, &writable) != 0;
            }
            (void)::closesocket(socket);
        }
        ::FreeAddrInfoW(found);
    }
    (void)::WSACleanup();
    return reachable;
}

VOID NETIOAPI_API_ on_interface_changed(PVOID window, PMIB_IPINTERFACE_ROW,
                                        MIB_NOTIFICATION_TYPE type) {
    if (type != MibInitialNotification) {
        (void)::PostMessageW(static_cast<HWND>(window), network_message, 0, 0);
    }
}

}  // namespace

void CancelChangeNotification::operator()(HANDLE registration) const noexcept {
    (void)::CancelMibChangeNotify2(registration);
}

OfflineWatch::OfflineWatch(std::string asset_scheme, std::string page, bool visible,
                           std::function<void(const std::string& address)> navigate)
    : m_reconnect(std::move(asset_scheme), std::move(page), visible),
      m_navigate(std::move(navigate)),
      m_visible(visible) {
    // Without its window the watch tries nothing: the stand-in still shows, and its button (or
    // the user's next gesture) is the way back.
    if (!m_window.create<&OfflineWatch::handle>(WindowClass{.name = watch_class}, WindowPlacement{},
                                                *this)) {
        return;
    }
    // A system that offers no notification leaves the pauses alone to try again.
    HANDLE registration = nullptr;
    if (::NotifyIpInterfaceChange(AF_UNSPEC, &on_interface_changed, m_window.hwnd(), FALSE,
                                  &registration) == NO_ERROR &&
        registration != nullptr) {
        m_network.reset(registration);
    }
}

OfflineWatch::~OfflineWatch() = default;

void OfflineWatch::failed(const std::string& intended) {
    apply(m_reconnect.failed(intended));
}

void OfflineWatch::loaded(const std::string& address) {
    apply(m_reconnect.loaded(address));
}

void OfflineWatch::visible(bool shown) {
    // The page hears of every move and resize too; only a change counts, or each would try.
    if (shown == m_visible) {
        return;
    }
    m_visible = shown;
    apply(shown ? m_reconnect.shown() : m_reconnect.hidden());
}

std::string OfflineWatch::stand_in(const std::string& intended) const {
    return m_reconnect.stand_in(intended);
}

LRESULT OfflineWatch::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            if (wparam == wait_timer) {
                (void)::KillTimer(m_window.hwnd(), wait_timer);
                apply(m_reconnect.timer_fired());
                return 0;
            }
            break;
        case probed_message:
            apply(m_reconnect.probed(lparam != 0));
            return 0;
        case network_message:
            apply(m_reconnect.network_changed());
            return 0;
        default:
            break;
    }
    return m_window.default_handling(message, wparam, lparam);
}

void OfflineWatch::apply(const ReconnectStep& step) {
    HWND window = m_window.hwnd();
    if (window != nullptr) {
        (void)::KillTimer(window, wait_timer);
        if (step.wait) {
            (void)::SetTimer(window, wait_timer, static_cast<UINT>(step.wait->count()), nullptr);
        }
    }
    if (step.probe) {
        probe();
    }
    if (step.navigate) {
        // A copy: loading may end in a step of its own that changes what this one holds.
        const std::function<void(const std::string&)> navigate = m_navigate;
        navigate(*step.navigate);
    }
}

void OfflineWatch::probe() {
    const std::optional<ProbeTarget> target = probe_target(m_reconnect.intended());
    HWND window = m_window.hwnd();
    if (!target || window == nullptr) {
        // Nothing that a connection could find, or nobody to hear the answer: as good as a
        // service that does not answer.
        apply(m_reconnect.probed(false));
        return;
    }
    // The thread holds nothing of this watch: it posts the answer to the window, which is
    // gone (and the post refused) when the watch has gone meanwhile.
    try {
        std::thread([window, host = target->host, port = target->port] {
            const bool reachable = connects(host, port);
            (void)::PostMessageW(window, probed_message, 0, reachable ? 1 : 0);
        }).detach();
    } catch (const std::system_error&) {
        apply(m_reconnect.probed(false));  // no thread to be had now: the next pause tries again
    }
}

}  // namespace shell::win32::webview2
