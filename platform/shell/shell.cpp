#include "shell.hpp"

#include <utility>

namespace shell {

result<Window*> App::create_window(WindowDesc desc) {
    // Labels are how the program finds its windows again, so a second window under a label in
    // use would make one of them unreachable; refuse it here, once, for every backend.
    if (window(desc.label) != nullptr) {
        return std::unexpected("a window labelled \"" + desc.label + "\" already exists");
    }
    return create_window_impl(std::move(desc));
}

void App::take_launch_args(std::vector<std::string> args) {
    m_launch_args = std::move(args);
    (void)m_deep_links.intake(m_launch_args, /*announce=*/false);
}

}  // namespace shell
