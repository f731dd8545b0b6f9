// The program's own logic on the application handle: windows, quick memo, tray, shortcut.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/manifest.hpp"
#include "shell/shell.hpp"

namespace halmo {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view quick_label = "quick";

// The start-up hook: scheme registration, main window, tray.
shell::result<> setup_app(shell::App& app);

// Registers the link schemes with the desktop, as far as the desktop lets it.
void register_link_schemes(shell::App& app);
// A later launch: its launch option, or else its link routed; the main window is brought
// forward once, with what the launch brought to take the focus.
void handle_second_instance(shell::App& app, const shell::Launch& launch);

// The description of one of the program's windows on url (the home route when url does not
// parse), with the navigation policy and, in a smoke test, the load hook.
[[nodiscard]] shell::WindowDesc new_window_builder(shell::App& app, std::string_view label,
                                                   std::string_view url);
shell::result<shell::Window*> build_main_window(shell::App& app, std::string_view url);
// Brings the main window forward, on the route when one is given; an absent one is made on the
// route (or the home route) and shown.
void show_main(shell::App& app, std::optional<std::string> route = std::nullopt,
               const shell::Activation& activation = {});
void toggle_quick_memo(shell::App& app, const shell::Activation& activation = {});

void build_tray(shell::App& app);
void handle_menu_event(shell::App& app, const std::string& id);
void handle_tray_event(shell::App& app, const shell::TrayEvent& event);
void handle_quick_shortcut(shell::App& app, shell::ShortcutState state,
                           const shell::Activation& activation);

// The quick-memo shortcut parsed from its text; the error is the whole start-up message,
// headed "quick memo shortcut".
[[nodiscard]] std::expected<shell::Shortcut, std::string> quick_memo_shortcut(
    std::string_view text);

// Everything start-up registers, in order, for the backend to build the application from. The
// manifest gives the link schemes and the access policy. Fails only when the shortcut does not
// parse, with the message of quick_memo_shortcut.
[[nodiscard]] std::expected<shell::Options, std::string> make_options(Manifest manifest);

// Why start-up stops before the shell runs: the exit status and the line for standard error.
struct StartupStop {
    int status = 1;
    std::string line;
};
// The running copy's steps before the shell: the compiled manifest read (a failure ends with
// status 101), the registrations made and the service address checked.
[[nodiscard]] std::expected<shell::Options, StartupStop> startup_options();

}  // namespace halmo
