#include <windows.h>

#include "base/os_error.hpp"
#include "base/win32/win32.file.hpp"

namespace base {

std::string os_error_message(int code) {
    wchar_t* buffer = nullptr;
    // Language 0: the user's language, falling back as the system does.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length != 0 ? win32::to_utf8({buffer, length}) : std::string();
    ::LocalFree(buffer);
    // The system's messages end with a full stop and a line break; the break goes.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r' || text.back() == '\v' || text.back() == '\f')) {
        text.pop_back();
    }
    return text;
}

}  // namespace base
