#include "shell.hpp"

#include <utility>

namespace shell {

result<Window*> App::create_window(WindowDesc desc) {
    // Labels are how the program finds its windows again, so a second window under a label in
    // use would make one of them unreachable; refuse it here, once, for every backend.
    if (window(desc.label) != nullptr) {
        return std::unexpected("a window labelled \"" + desc.label + "\" already exists");
    }
    const bool visible = desc.visible;
    result<Window*> created = create_window_impl(std::move(desc));
    if (!created || !visible) {
        return created;
    }
    // The recorded state goes on before the first show, so the window never shows at its
    // default place first.
    if (const WindowState* recorded = recorded_state((*created)->label())) {
        (void)restore_state_impl(**created, recorded);  // a window without it is still usable
    }
    present_new_impl(**created);
    return created;
}

void App::take_launch_args(std::vector<std::string> args) {
    m_launch_args = std::move(args);
    // The start-up hook reads the link as the current one; nothing is to be done with it here.
    (void)m_deep_links.intake(m_launch_args);
}

result<> App::start_up(const std::function<result<>(App&)>& setup) {
    if (setup) {
        if (auto done = setup(*this); !done) {
            m_held_hand_overs.clear();
            return done;
        }
    }
    // A hand-over that comes while the held ones run (a callback that turns the loop) queues
    // behind them, so the order stays the order of the launches.
    while (!m_held_hand_overs.empty()) {
        const std::function<void()> deliver = std::move(m_held_hand_overs.front());
        m_held_hand_overs.pop_front();
        deliver();
    }
    m_started = true;
    return {};
}

void App::take_hand_over(std::function<void()> deliver) {
    if (!m_started) {
        m_held_hand_overs.push_back(std::move(deliver));
        return;
    }
    deliver();
}

}  // namespace shell
