#include <algorithm>
#include <cstddef>

#include "shell.hpp"

namespace shell {

bool DeepLinks::intake(const std::vector<std::string>& args, bool announce) {
    // Only a command line made of the program path and one link is a link launch; any other
    // shape (no argument, extra arguments) is an ordinary start and is left alone.
    if (args.size() != 2) {
        return false;
    }
    const std::string& link = args[1];
    const std::optional<web::Url> url = web::parse_url(link);
    if (!url) {
        return false;
    }
    // The parser lower-cases the scheme, so a link written in capitals is taken as well.
    if (std::find(m_schemes.begin(), m_schemes.end(), url->scheme) == m_schemes.end()) {
        return false;
    }
    const std::vector<std::string> links{link};
    m_current = links;
    if (announce) {
        // A listener may subscribe another while it runs, so the vector can grow under us: walk
        // it by index and call a copy of each listener.
        for (std::size_t i = 0; i < m_listeners.size(); ++i) {
            const Listener listener = m_listeners[i];
            listener(links);
        }
    }
    return true;
}

}  // namespace shell
