// The Windows backend of the shell: Win32 windows, the single instance by a named mutex and
// WM_COPYDATA, the link scheme in the user's registry. The page of a window is shown by a
// PageView (win32.page_view.hpp), the system web view (win32.webview2.hpp). Its entry
// points are the shell's (backend.hpp); what only this backend offers is here.
#pragma once

#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace shell::win32 {

// This process's argument list exactly as the system gave it (CommandLineToArgvW of the command
// line, program first), in UTF-8.
[[nodiscard]] std::vector<std::string> command_line_args();

}  // namespace shell::win32
