// The application manifest (compiled in, read once at start-up) and the access policy of the
// command bridge.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halmo {

// One grant: these windows, these pages, these permissions.
struct Grant {
    std::vector<std::string> windows;
    bool local = false;          // the shell's own pages
    std::string remote_pattern;  // "https://halmo.app/*" for remote pages; empty when local
    // The serialised origin that remote_pattern admits, worked out once when the manifest is
    // read, since the policy is asked at every command; empty when local.
    std::string remote_origin;
    std::vector<std::string> permissions;
};

struct Permission {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// What the program reads of the manifest: its link schemes and its access policy. The file also
// names the program, its version and icons, for the packaging around it.
struct Manifest {
    std::vector<std::string> desktop_schemes;  // ["halmo"]
    std::map<std::string, Permission, std::less<>> permissions;
    std::vector<Grant> grants;
};

// Reads the manifest text; the error is one line saying what is wrong.
[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(std::string_view json);
// The manifest compiled into this program.
[[nodiscard]] std::string_view embedded_manifest();

// Whether a page may call `command`: some grant names the window's label exactly, covers the
// page (local, or a remote page whose origin matches the grant's pattern) and, through one of its
// permissions, allows the command; no covering permission denies it. `origin` is the serialised
// origin of the calling frame ("null" when opaque, which is never local).
[[nodiscard]] bool allow_command(const Manifest& manifest, std::string_view command,
                                 std::string_view window_label, std::string_view origin,
                                 bool local);

// The origins of the remote pages that the access policy admits, serialised, each once: the
// service's own pages, which may also show desktop notifications.
[[nodiscard]] std::vector<std::string> admitted_origins(const Manifest& manifest);

}  // namespace halmo
