// The command bridge's wire format, apart from WebKit: how a request to the bridge scheme becomes
// a CommandCall and how answers are written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace shell::gtk {

// The serialised origin of the shell's own pages; only frames of this origin are local.
[[nodiscard]] std::string asset_origin(std::string_view asset_scheme);

// Builds the call from the request: the command is the percent-decoded path after its leading
// "/", the arguments are the body ("{}" when there is none), and the origin is the engine's
// Origin header, "null" when the header is missing. Only the exact local origin (asset_origin)
// is local; an opaque origin never is.
[[nodiscard]] CommandCall make_command_call(std::string_view path,
                                            std::optional<std::string_view> origin_header,
                                            std::string_view body, std::string window_label,
                                            std::string_view local_origin);

// A text as a JSON string, the form in which an error reaches the page. Bytes that are not
// UTF-8 become U+FFFD rather than failing the answer.
[[nodiscard]] std::string json_string(std::string_view text);

// The user script that defines window.<page_global> in every frame before the page's scripts,
// posting its calls to <ipc_scheme>://<asset_host>/<command>.
[[nodiscard]] std::string bridge_script(std::string_view ipc_scheme, std::string_view page_global);

}  // namespace shell::gtk
