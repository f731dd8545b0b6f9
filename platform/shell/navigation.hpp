// What a window does with a page's request to load something in one of its frames or to open a
// new window, given the application's navigation hook. Pure, so that the backends only translate
// their engine's signals and apply the step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web/url.hpp"

namespace shell {

// The application's decision for a navigation of the window's own page (its main frame): let it
// proceed, or cancel it and hand at most one URL (the target, or one the application rewrote it
// to) to the system's default handler.
struct NavigationVerdict {
    bool proceed = true;
    std::optional<std::string> open;  // only with proceed == false

    friend bool operator==(const NavigationVerdict&, const NavigationVerdict&) = default;
};
using NavigationHook = std::function<NavigationVerdict(const web::Url& target)>;

struct NavigationRequest {
    enum class Kind { navigation, new_window };
    // Which frame navigates. Some engines say so only once the response has arrived; before
    // that the frame is unknown.
    enum class Frame { main, sub, unknown };

    const web::Url& target;
    Kind kind = Kind::navigation;
    Frame frame = Frame::unknown;
    bool user_gesture = false;  // the user clicked or pressed a key for it
};

struct NavigationStep {
    enum class Action {
        load,
        cancel,
        // Load, and decide again when the response shows which frame it is for.
        decide_on_response,
        // Load only into a frame inside the page. The window's own page must not even send the
        // request: the backend stops such a load before it goes out, and the page's failed load
        // is then decided as the page's (Frame::main), which hands it to the default handler.
        load_in_frame,
    };
    Action action = Action::cancel;
    std::optional<std::string> open;  // for the default handler, after cancelling

    friend bool operator==(const NavigationStep&, const NavigationStep&) = default;
};

[[nodiscard]] NavigationStep decide_navigation(const NavigationRequest& request,
                                               const NavigationHook& hook);

}  // namespace shell
