// The command bridge's wire format, the same for every web view: the page's script and how
// answers are written.
#pragma once

#include <string>
#include <string_view>

#include "shell.hpp"

namespace shell {

// A text as a JSON string, the form in which an error reaches the page. Bytes that are not
// UTF-8 become U+FFFD rather than failing the answer.
[[nodiscard]] std::string json_string(std::string_view text);

// The user script that defines window.<page_global> in every frame before the page's scripts,
// posting its calls to <ipc_scheme>://<asset_host>/<command>.
[[nodiscard]] std::string bridge_script(std::string_view ipc_scheme, std::string_view page_global);

}  // namespace shell
