#include <algorithm>

#include "shell.hpp"

namespace shell {

std::optional<std::string> DeepLinks::intake(const std::vector<std::string>& args) {
    // Only a command line made of the program path and one link is a link launch; any other
    // shape (no argument, extra arguments) is an ordinary start and is left alone.
    if (args.size() != 2) {
        return std::nullopt;
    }
    const std::string& link = args[1];
    const std::optional<web::Url> url = web::parse_url(link);
    if (!url) {
        return std::nullopt;
    }
    // The parser lower-cases the scheme, so a link written in capitals is taken as well.
    if (std::find(m_schemes.begin(), m_schemes.end(), url->scheme) == m_schemes.end()) {
        return std::nullopt;
    }
    m_current = std::vector<std::string>{link};
    return link;
}

}  // namespace shell
