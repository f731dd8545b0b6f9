#include "lib/links.hpp"

#include "lib/app.hpp"
#include "lib/service.hpp"
#include "shell/shell.hpp"

namespace halmo {

std::string link_steps_at_start(shell::App& app) {
    shell::DeepLinks& links = app.deep_links();
    // Without the registration, links opened elsewhere do not reach the program; everything else
    // works, so the program runs on. After one refusal the desktop will not take the others.
    for (const std::string& scheme : links.schemes()) {
        if (!app.register_scheme(scheme)) {
            break;
        }
    }
    links.subscribe(
        [&app](const std::vector<std::string>& opened) { handle_opened_links(app, opened); });

    const std::string base = base_url();
    if (const auto current = links.current(); current && !current->empty()) {
        if (std::optional<std::string> route = route_for_link(current->front(), base)) {
            return std::move(*route);
        }
    }
    return home_route(base);
}

void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string& /*cwd*/) {
    // A link on the later launch's command line is announced from inside the intake, so the
    // main window is already on its route when it is brought forward below.
    (void)app.deep_links().intake(args);
    show_main(app);
}

void handle_opened_links(shell::App& app, const std::vector<std::string>& links) {
    for (const std::string& link : links) {
        // A link that gives no route is dropped: the main window keeps its page.
        if (std::optional<std::string> route = route_for_link(link, base_url())) {
            show_main(app, std::move(*route));
        }
    }
}

}  // namespace halmo
