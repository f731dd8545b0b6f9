// The memo web application that the demo service plays: the home page with the memo editor,
// and the sign-in endpoints, including the desktop sign-in that hands a one-time code to the
// program through a halmo://auth link.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "http.hpp"

namespace demo {

class MemoApp {
public:
    // Answers the app's own paths; nullopt for a path it does not know.
    std::optional<Response> handle(const Request& request);

private:
    Response home(const Request& request) const;
    Response desktop_start();
    Response desktop_finish(const Request& request);
    Response sign_in();
    [[nodiscard]] bool signed_in(const Request& request) const;

    std::set<std::string> m_pending_codes;  // issued by the start page, each good for one finish
    std::set<std::string> m_sessions;
};

// A random text of [A-Za-z0-9_-], from the system's random source.
std::string random_token(std::size_t length);

}  // namespace demo
