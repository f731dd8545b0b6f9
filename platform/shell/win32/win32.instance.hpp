// Single instance on Windows. The running copy owns a mutex named after the application
// identifier in the session's namespace (Local\) and a message-only window of a class named
// after it; a later launch finds that window and sends it its hand-over with WM_COPYDATA.
//
// The hand-over's framing (copy_data_tag in dwData): the working directory and then every
// argument, program first, each in UTF-8 and each followed by one NUL byte. Arguments cannot
// hold a NUL, so the framing needs no escaping.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "win32.handle.hpp"
#include "win32.hpp"
#include "win32.message_window.hpp"

namespace shell::win32 {

// dwData of a hand-over: "HLM1", so that a stray WM_COPYDATA of another program is ignored.
inline constexpr ULONG_PTR copy_data_tag = 0x484C4D31;

// A later launch as WM_COPYDATA carries it to the running copy: its working directory and its
// arguments (Windows gives a launch nothing to take the focus with; it passes the foreground on
// instead).
[[nodiscard]] std::string encode_hand_over(const Launch& launch);
// nullopt for bytes that are not a hand-over (no working directory, a last field without its
// NUL).
[[nodiscard]] std::optional<Launch> decode_hand_over(std::string_view bytes);

// The names derived from the application identifier.
[[nodiscard]] std::wstring instance_mutex_name(std::string_view app_id);
[[nodiscard]] std::wstring instance_window_class(std::string_view app_id);

}  // namespace shell::win32

namespace shell {

// The running copy's claim: the mutex and the window that later launches find.
class Instance {
public:
    // A later launch as it reaches the running copy.
    using Receiver = std::function<void(const Launch&)>;

    Instance(win32::OwnedMutex mutex, std::wstring window_class);
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    // Whether the window could be made; without it no later launch can reach this copy.
    [[nodiscard]] bool listening() const { return m_window.hwnd() != nullptr; }

    // The one place where later launches wait: those that arrive before a receiver is set (the
    // copy still starting) are held, in order, until it is.
    void set_receiver(Receiver receiver);
    // A WM_CLOSE sent to the instance window (how an installer asks the running copy to end).
    void on_close(std::function<void()> handler) { m_close = std::move(handler); }

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void received(const Launch& launch);

    // The mutex goes last, so that a launch never finds it free while the window still answers.
    win32::OwnedMutex m_mutex;
    std::wstring m_class;
    Receiver m_receiver;
    std::function<void()> m_close;
    std::deque<Launch> m_pending;
    win32::MessageWindow m_window;
};

}  // namespace shell
