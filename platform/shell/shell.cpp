#include "shell.hpp"

#include <utility>

#include "web/external_address.hpp"

namespace shell {

result<Window*> App::create_window(WindowDesc desc) {
    // Labels are how the program finds its windows again, so a second window under a label in
    // use would make one of them unreachable; refuse it here, once, for every backend.
    if (window(desc.label) != nullptr) {
        return std::unexpected(
            Error(Error::Kind::exists, "a window labelled \"" + desc.label + "\" already exists"));
    }
    const bool visible = desc.visible;
    result<std::unique_ptr<Window>> made = create_window_impl(std::move(desc));
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    Window* created = made->get();
    m_windows.emplace(created->label(), std::move(*made));
    if (!visible) {
        return created;
    }
    // The recorded state goes on before the first show, so the window never shows at its
    // default place first.
    if (const WindowState* recorded = recorded_state(created->label())) {
        (void)restore_state_impl(*created, recorded);  // a window without it is still usable
    }
    present_new_impl(*created);
    return created;
}

result<> App::open_external(std::string_view url) {
    return open_external_impl(web::external_address(url));
}

Window* App::window(std::string_view label) const {
    const auto found = m_windows.find(label);
    return found != m_windows.end() ? found->second.get() : nullptr;
}

std::unique_ptr<Window> App::forget_window(const Window& window) {
    const auto found = m_windows.find(window.label());
    if (found == m_windows.end() || found->second.get() != &window) {
        return nullptr;
    }
    std::unique_ptr<Window> kept = std::move(found->second);
    m_windows.erase(found);
    return kept;
}

void App::take_launch_args(std::vector<std::string> args) {
    m_launch_args = std::move(args);
    // The start-up hook reads the link as the current one; nothing is to be done with it here.
    (void)m_deep_links.intake(m_launch_args);
}

result<> App::start_up(const std::function<result<>(App&)>& setup) {
    return setup ? setup(*this) : result<>{};
}

result<> App::set_shortcut(std::optional<Shortcut> shortcut) {
    // Taking again the combination held would let go of it and grab it anew, which a backend
    // that must let go first (a desktop service's session) could lose to another program.
    if (shortcut == m_shortcut) {
        return {};
    }
    if (auto taken = set_shortcut_impl(shortcut); !taken) {
        return taken;
    }
    m_shortcut = std::move(shortcut);
    return {};
}

// The window-state records (window_state.hpp) that the application keeps for its windows.
result<> App::restore_state(Window& window) {
    // Only a window of this application has a record here, and only it can take one.
    if (this->window(window.label()) != &window) {
        return std::unexpected(
            Error(Error::Kind::not_found, "the window does not belong to this application"));
    }
    return restore_state_impl(window, recorded_state(window.label()));
}

const WindowState* App::recorded_state(std::string_view label) const {
    const auto it = m_window_states.find(label);
    return it != m_window_states.end() ? &it->second : nullptr;
}

void App::load_window_states_from(const std::filesystem::path& file) {
    m_window_states = read_window_states(file);
}

void App::record_state(const std::string& label, const WindowState& state) {
    m_window_states[label] = state;
}

std::string App::window_states_text() const {
    return serialize_window_states(m_window_states);
}

}  // namespace shell
