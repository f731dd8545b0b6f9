#include "base/os_error.hpp"

#include <cstring>

namespace base {

std::string os_error_message(int code) {
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not point into buffer; unlike
    // strerror() it is safe when another thread asks for a message at the same time.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r' || text.back() == '\v' || text.back() == '\f')) {
        text.pop_back();
    }
    return text;
}

}  // namespace base
