// Single instance, decided before anything else of the program runs: with GIO alone, so that a
// later launch hands over without a display, a window library or the program's own
// configuration, and ends at once.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk.gobject.hpp"
#include "gtk.hpp"
#include "shell/shell.hpp"

namespace shell {

// The running copy's claim on the application identifier (see claim_instance in backend.hpp).
class Instance {
public:
    // A later launch as it reaches the running copy (shell::Launch).
    using Receiver = std::function<void(const Launch&)>;

    explicit Instance(gtk::gobject_ptr<GApplication> application)
        : m_application(std::move(application)) {}
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    // Runs the event loop (GApplication's activation first) until the application quits.
    int run();

    [[nodiscard]] bool has_bus() const;
    [[nodiscard]] GApplication* application() const { return m_application.get(); }

    // The one place where later launches wait: those that arrive before a receiver is set (the
    // copy still starting) are held, and answered, in order, when it is.
    void set_receiver(Receiver receiver);

private:
    gtk::gobject_ptr<GApplication> m_application;
    bool m_ran = false;
};

}  // namespace shell

namespace shell::gtk {

// This launch as it hands itself over: its arguments, working directory and what the desktop
// gave it to take the focus with (XDG_ACTIVATION_TOKEN on Wayland, else the X11 start-up
// notification's DESKTOP_STARTUP_ID).
[[nodiscard]] Launch launch_of_this_process(const std::vector<std::string>& args);

}  // namespace shell::gtk
