// What the desktop tests add to the end-to-end harness: another program's window to take the
// focus away, the service's request lines, the running copies of the program in a session, and
// the X11 facts that the window manager keeps (work area, frame, absolute position).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

namespace e2e::desk {

// The request lines ("GET /home?id=abc") of the session's service log whose target starts with
// the prefix, in order; reports are left out.
[[nodiscard]] std::vector<std::string> requests(const Session& session,
                                                std::string_view prefix = "/");

// Pids of the halmo-test processes (copies included) that run with this session's home.
[[nodiscard]] std::vector<pid_t> halmo_processes(const Session& session);

// Waits for the process to end while watching that it never maps a window; the exit status, or
// nullopt when it still runs after the time is up.
struct Ending {
    std::optional<int> status;
    bool showed_window = false;
};
Ending wait_without_window(Process& process, std::chrono::milliseconds timeout = 30s);

// A window of another program (xmessage) that takes the focus, as when the user works elsewhere.
class StandIn {
public:
    explicit StandIn(const Session& session);
    [[nodiscard]] std::optional<x11::Window> window() const { return m_window; }
    // Gives it the focus; returns whether the window manager did.
    bool focus() const;

private:
    std::unique_ptr<Process> m_process;
    std::optional<x11::Window> m_window;
};

// Programs started beside halmo for a test (gio, a stand-in browser), with the session's
// environment. What they launch stays in their process group (gio open returns as soon as it has
// started the link's program), so nothing of theirs is stopped before this object goes.
class Launches {
public:
    explicit Launches(const Session& session) : m_session(session) {}
    // Runs the program and waits for it; its status, or nullopt when it still runs.
    std::optional<int> run(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout = 30s);

private:
    const Session& m_session;
    std::vector<std::unique_ptr<Process>> m_processes;
};

// The stand-ins of the desktop's notification service and settings portal on the session's bus
// (desktop_services_standin.cpp), started with its arguments.
class Services {
public:
    Services(Session& session, std::vector<std::string> args);
    // The lines of what it was asked, of one kind ("notify ", "scheme ", ...).
    [[nodiscard]] std::vector<std::string> lines(std::string_view prefix) const;
    void signal(int sig) const { m_process->signal(sig); }
    [[nodiscard]] std::string err() const { return m_process->err(); }

    bool ready = false;

private:
    Session& m_session;
    std::unique_ptr<Process> m_process;
};

namespace x11x {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The work area of the screen (_NET_WORKAREA of the first desktop).
[[nodiscard]] std::optional<Rect> work_area();
// The client window's area in root coordinates.
[[nodiscard]] std::optional<Rect> client_area(x11::Window window);
// The window with the frame that the window manager put around it (_NET_FRAME_EXTENTS).
[[nodiscard]] std::optional<Rect> outer_area(x11::Window window);
// Whether the window still exists on the server (mapped or not).
[[nodiscard]] bool exists(x11::Window window);

}  // namespace x11x

}  // namespace e2e::desk
