// The operating system's own message for an error code. The code stays a plain integer (errno
// here, a Windows error code in a Windows backend), and this is the one function that turns it
// into words, so that every text built from it reads the same.
#pragma once

#include <string>

namespace base {

// The C library's message for code in the user's locale, trailing white space removed.
[[nodiscard]] std::string os_error_message(int code);

}  // namespace base
