/*
 * Gives desktop tests their helpers for starting programs inside a session and observing them from
 * outside. Programs run with the session's environment and write their output to files under its
 * root, which are read back later. Windows are examined by running X11 command-line tools and
 * picking numbers out of their text, so a missing window or property shows up as an empty result.
 * Waiting is done by polling with a time limit, and callers have to check the outcome.
 */
#include "desktop.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace e2e::desk {
namespace {

// The numbers after " = " in an xprop line ("_NET_WORKAREA(CARDINAL) = 0, 0, 1600, 1000").
std::vector<int> cardinals(const std::string& xprop_line) {
    std::vector<int> values;
    const auto eq = xprop_line.find(" = ");
    if (eq == std::string::npos) return values;
    std::istringstream in(xprop_line.substr(eq + 3));
    for (std::string item; std::getline(in, item, ',');) {
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        // An item that does not start with a number discards the values already read, so callers
        // never get a partial list. Leading spaces are fine, since strtol skips them.
        if (end == item.c_str()) return {};
        values.push_back(static_cast<int>(value));
    }
    return values;
}

// Reads the number after the first occurrence of the label, skipping spaces. Only a missing label
// gives nullopt; a label followed by something other than a number reads as 0.
std::optional<int> xwininfo_field(const std::string& text, std::string_view field) {
    const auto at = text.find(field);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(text.c_str() + at + field.size());
}

}  // namespace

Services::Services(Session& session, std::vector<std::string> args) : m_session(session) {
    args.insert(args.begin(), SERVICES_STANDIN);
    m_process =
        std::make_unique<Process>(args, session.environment(), session.root() / "services.out",
                                  session.root() / "services.err");
    // Construction does not fail on a timeout; ready records whether the output began with "ready"
    // within ten seconds, so check it before relying on the services.
    ready = wait_for([&] { return m_process->out().starts_with("ready"); }, 10s);
}

// The output file is read anew on each call, so lines written since the last call are included.
// The prefix is cut from what is returned.
std::vector<std::string> Services::lines(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& line : read_lines(m_session.root() / "services.out")) {
        if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// The prefix is matched after the first word of a log line, yet the whole line is returned: "a
// open x" matches "open". REPORT lines and lines without a space are passed over.
std::vector<std::string> requests(const Session& session, std::string_view prefix) {
    std::vector<std::string> lines;
    for (const auto& line : session.service_log()) {
        const auto space = line.find(' ');
        if (line.starts_with("REPORT ") || space == std::string::npos) continue;
        if (std::string_view(line).substr(space + 1).starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

// Finds processes by executable name and by the session's HOME, so instances started under another
// home are not counted.
std::vector<pid_t> halmo_processes(const Session& session) {
    const std::string home = "HOME=" + session.home().string();
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        // Zombies have no executable any more; they have ended.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ignored);
        if (ignored || exe.filename() != "halmo-test") continue;
        // The variables in environ are separated by NUL bytes. Comparing a whole variable keeps a
        // home such as /tmp/a from matching /tmp/ab.
        const std::string environ = read_file(entry.path() / "environ");
        std::istringstream in(environ);
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == home) {
                pids.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
        }
    }
    return pids;
}

Ending wait_without_window(Process& process, std::chrono::milliseconds timeout) {
    Ending ending;
    (void)wait_for(
        [&] {
            if (!process.running()) return true;
            // Once set, the flag stays set, and seeing a window does not stop the wait: polling
            // goes on until the process ends or time runs out.
            ending.showed_window =
                ending.showed_window || !x11::visible_windows_of(process.pid()).empty();
            return false;
        },
        timeout);
    // The waiting is already over, so this only asks for the status without adding to the timeout.
    ending.status = process.wait(0ms);
    return ending;
}

StandIn::StandIn(const Session& session) {
    // A class name of its own, so that the window is found however xmessage names it.
    const std::string class_name = "halmo-stand-in-" + std::to_string(::getpid());
    m_process = std::make_unique<Process>(
        std::vector<std::string>{"xmessage", "-name", class_name, "-geometry", "300x120+40+40",
                                 "another program"},
        session.environment(), session.root() / "stand-in.out", session.root() / "stand-in.err");
    (void)wait_for(
        [&] {
            // The window appears some time after the program starts, so the search is repeated. If
            // none shows up within 30 seconds, m_window stays empty and focus() returns false.
            const std::string found =
                x11::run("xdotool search --onlyvisible --classname " + class_name);
            if (found.empty()) return false;
            // stoul stops at the first character that is not a digit, so with several ids on
            // separate lines the first is used.
            m_window = std::stoul(found);
            return true;
        },
        30s);
}

bool StandIn::focus() const {
    return m_window && x11::activate(*m_window);
}

std::optional<int> Launches::run(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout) {
    // The number is taken before the process is added, so the first launch writes launch0.out and
    // no launch overwrites another's output. Processes stay in the list even after the wait times
    // out.
    const std::string n = std::to_string(m_processes.size());
    m_processes.push_back(std::make_unique<Process>(argv, m_session.environment(),
                                                    m_session.root() / ("launch" + n + ".out"),
                                                    m_session.root() / ("launch" + n + ".err")));
    return m_processes.back()->wait(timeout);
}

namespace x11x {

std::optional<Rect> work_area() {
    const auto values = cardinals(x11::run("xprop -root _NET_WORKAREA"));
    // The property carries four numbers per virtual desktop; only the first desktop's are used.
    if (values.size() < 4) return std::nullopt;
    return Rect{values[0], values[1], values[2], values[3]};
}

std::optional<Rect> client_area(x11::Window window) {
    const std::string text = x11::run("xwininfo -id " + std::to_string(window));
    const auto x = xwininfo_field(text, "Absolute upper-left X:");
    const auto y = xwininfo_field(text, "Absolute upper-left Y:");
    const auto width = xwininfo_field(text, "Width:");
    const auto height = xwininfo_field(text, "Height:");
    if (!x || !y || !width || !height) return std::nullopt;
    return Rect{*x, *y, *width, *height};
}

std::optional<Rect> outer_area(x11::Window window) {
    const auto client = client_area(window);
    const auto frame =
        cardinals(x11::run("xprop -id " + std::to_string(window) + " _NET_FRAME_EXTENTS"));
    // A window without the property yields an empty list, and so nullopt rather than a frame of
    // zero width.
    if (!client || frame.size() != 4) return std::nullopt;
    // The property's order is left, right, top, bottom. A client at 100,80 of 900x700 with extents
    // 1, 1, 30, 1 gives an outer area at 99,50 of 902x731.
    const int left = frame[0];
    const int right = frame[1];
    const int top = frame[2];
    const int bottom = frame[3];
    return Rect{client->x - left, client->y - top, client->width + left + right,
                client->height + top + bottom};
}

// Relies on the exit status of xwininfo, which fails for an unknown id; the printed text is
// ignored.
bool exists(x11::Window window) {
    int status = 0;
    (void)x11::run("xwininfo -id " + std::to_string(window), &status);
    return status == 0;
}

}  // namespace x11x

}  // namespace e2e::desk
