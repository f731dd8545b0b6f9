// The command bridge's wire format, apart from WebKit: the page's script and how answers are
// written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// The bridge's admission is the shell's own (shell/bridge.hpp); the backend and its tests use it
// under these names.
using shell::asset_origin;
using shell::make_command_call;

// A text as a JSON string, the form in which an error reaches the page. Bytes that are not
// UTF-8 become U+FFFD rather than failing the answer.
[[nodiscard]] std::string json_string(std::string_view text);

// The user script that defines window.<page_global> in every frame before the page's scripts,
// posting its calls to <ipc_scheme>://<asset_host>/<command>.
[[nodiscard]] std::string bridge_script(std::string_view ipc_scheme, std::string_view page_global);

}  // namespace shell::gtk
