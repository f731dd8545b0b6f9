// The name under which a download that a page starts is saved: the same on every desktop.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The name a page suggests, reduced to a plain file name in the download folder: the last path
// component only (either slash), without control characters, leading dots or spaces (no hidden
// file, no "." or ".."), nor trailing dots or spaces, as valid UTF-8 and short enough to take a
// " (n)" within the file system's limit. Nothing usable left gives `fallback`.
[[nodiscard]] std::string plain_download_name(std::string_view suggested,
                                              std::string_view fallback = "download");

// The n-th alternative of a name that is taken: "name (n).ext", the number before the last
// extension ("report (2).pdf", "notes (2)").
[[nodiscard]] std::string numbered_name(std::string_view name, int n);

// How many numbered alternatives a download tries before it gives up on a name.
inline constexpr int max_download_number = 9999;

}  // namespace shell
