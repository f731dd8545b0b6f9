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

namespace shell::gtk {

// What a later launch hands to the running copy: its argument list exactly as the system gave
// it, its working directory, and what the desktop gave it to take the focus with.
struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
    std::string activation_token;  // XDG_ACTIVATION_TOKEN (Wayland), else empty
    std::string startup_id;        // DESKTOP_STARTUP_ID (X11 start-up notification), else empty
};

}  // namespace shell::gtk

namespace shell {

// The running copy's claim on the application identifier (see claim_instance in backend.hpp).
class Instance {
public:
    using Receiver = std::function<void(const gtk::HandOver&)>;

    explicit Instance(gtk::gobject_ptr<GApplication> application)
        : m_application(std::move(application)) {}
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    // Runs the event loop (GApplication's activation first) until the application quits.
    int run();

    [[nodiscard]] bool has_bus() const;
    [[nodiscard]] GApplication* application() const { return m_application.get(); }

    // Hand-overs that arrive before a receiver is set wait for it.
    void set_receiver(Receiver receiver);

private:
    gtk::gobject_ptr<GApplication> m_application;
    bool m_ran = false;
};

}  // namespace shell

namespace shell::gtk {

// Reads the hand-over of this launch from its arguments and environment.
[[nodiscard]] HandOver hand_over_of_this_launch(const std::vector<std::string>& args);

}  // namespace shell::gtk
