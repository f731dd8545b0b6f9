// Links of the program's own scheme: routing one link to an in-app route, and the intake at
// start-up and from later launches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace halmo {

// The in-app route of a halmo link, or nullopt when the link is unusable. Pure.
[[nodiscard]] std::optional<std::string> route_for_link(std::string_view link,
                                                        std::string_view base);

// Registers the schemes, subscribes handle_opened_links and returns the main window's first page.
[[nodiscard]] std::string link_steps_at_start(shell::App& app);
void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);
void handle_opened_links(shell::App& app, const std::vector<std::string>& links);

}  // namespace halmo
