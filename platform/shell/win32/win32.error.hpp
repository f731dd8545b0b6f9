// A Windows error code as the shell's error texts give it: the system's message and the code.
#pragma once

#include <windows.h>

#include <string>

#include "base/os_error.hpp"

namespace shell::win32 {

inline std::string system_error_text(DWORD code) {
    return base::os_error_message(static_cast<int>(code)) + " (error " + std::to_string(code) + ")";
}

}  // namespace shell::win32
