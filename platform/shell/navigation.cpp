#include "navigation.hpp"

#include <algorithm>
#include <array>

namespace shell {
namespace {

// What a frame inside a page may show in place: web pages and the documents pages make
// themselves. A frame never reaches the shell's own pages or another program.
constexpr std::array<std::string_view, 5> frame_schemes{"http", "https", "about", "data", "blob"};

// What a request for a new window may hand to the system: the web and the two address kinds that
// have a handler program of their own.
constexpr std::array<std::string_view, 4> external_schemes{"http", "https", "mailto", "tel"};

bool is_one_of(std::string_view scheme, const auto& schemes) {
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

// The hook's answer for the window's own page; without a hook everything proceeds.
NavigationVerdict ask(const NavigationHook& hook, const web::Url& target) {
    return hook ? hook(target) : NavigationVerdict{};
}

NavigationStep load() {
    return {NavigationStep::Action::load, std::nullopt};
}
NavigationStep cancel(std::optional<std::string> open = std::nullopt) {
    return {NavigationStep::Action::cancel, std::move(open)};
}
NavigationStep decide_on_response() {
    return {NavigationStep::Action::decide_on_response, std::nullopt};
}

}  // namespace

NavigationStep decide_navigation(const NavigationRequest& request, const NavigationHook& hook) {
    using Frame = NavigationRequest::Frame;
    const web::Url& target = request.target;

    if (request.kind == NavigationRequest::Kind::new_window) {
        // The program opens no window for a page. The hook sees the address first, so that what
        // it treats specially (the sign-in, foreign sites) is handled however the page asked;
        // what it would keep in a window opens outside instead. As a browser's pop-up blocking
        // does, only a user's click or key press may make anything open.
        NavigationVerdict verdict = ask(hook, target);
        if (!request.user_gesture) {
            return cancel();
        }
        if (verdict.open) {
            return cancel(std::move(verdict.open));
        }
        if (verdict.proceed && is_one_of(target.scheme, external_schemes)) {
            return cancel(target.href());
        }
        return cancel();
    }

    if (request.frame == Frame::sub) {
        // A frame of a page (a video, a captcha, a sign-in button) loads in place or not at all;
        // what the page embeds never opens anything outside the program.
        return is_one_of(target.scheme, frame_schemes) ? load() : cancel();
    }

    NavigationVerdict verdict = ask(hook, target);
    if (request.frame == Frame::main) {
        return verdict.proceed ? load() : cancel(std::move(verdict.open));
    }
    if (verdict.proceed) {
        // It loads; if the response shows a frame inside the page, the frame's own rule decides.
        return decide_on_response();
    }
    if (!verdict.open) {
        return cancel();
    }
    // The hook would send the address out of the program, but the engine does not say yet
    // whether the window's page or a frame inside it asked. A user's gesture is the window's
    // own navigation as far as anyone can tell; so is an address the hook rewrote (the service's
    // sign-in, which only the service's own page asks for).
    if (request.user_gesture || *verdict.open != target.href()) {
        return cancel(std::move(verdict.open));
    }
    // Without a gesture it is what embedded frames do by themselves: a frame shows it in place,
    // and never opens anything. Asked by the page itself (a script's location change, a scripted
    // click), it must not be fetched from the foreign site: the window's failed load hands it out.
    return {NavigationStep::Action::load_in_frame, std::nullopt};
}

}  // namespace shell
