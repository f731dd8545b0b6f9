// The command bridge's admission, the same for every web view: what a call to the bridge is (the
// command, its arguments, the calling window and origin) and what becomes of it. Pure apart from
// the access policy it consults, so that a backend only translates what its engine reports of the
// request and applies the one verdict.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell.hpp"

namespace shell {

// What a web view reports of one call to the bridge.
struct BridgeRequest {
    // The request's method; a web view that posts messages instead of requests says "POST".
    std::string_view method;
    // The whole address the call went to, in the engine's canonical form.
    std::string_view address;
    // The path of that address ("/<command>", percent-encoded), as the engine splits it.
    std::string_view path;
    // The calling document's serialised origin, as the engine vouches for it (an Origin header,
    // a message's source origin); nullopt when the engine names none.
    std::optional<std::string_view> origin;
    std::string window_label;  // the window whose page holds the calling document
    std::string_view body;     // the argument object as JSON text; empty: no arguments
};

struct BridgeAdmission {
    enum class Verdict {
        bad_method,  // not a POST: refused before anything else
        refused,     // not the bridge's address, or the policy or the command set refuses it
        events,      // a frame's request for page events (PageEventHub::poll)
        invoke,      // a command call that the options' invoke runs
    };
    Verdict verdict = Verdict::refused;
    CommandCall call;
};

// The serialised origin of the shell's own pages; only documents of this origin are local.
[[nodiscard]] std::string asset_origin(std::string_view asset_scheme);

// The address every call to the bridge starts with: <ipc_scheme>://<asset_host>/.
[[nodiscard]] std::string bridge_prefix(std::string_view ipc_scheme);

// Builds the call: the command is the percent-decoded path after its leading "/" (empty when the
// name does not decode whole), the arguments are the body ("{}" when there is none), and the
// origin is the engine's, "null" when it names none. Only the exact local origin (asset_origin)
// is local; an opaque origin never is.
[[nodiscard]] CommandCall make_command_call(std::string_view path,
                                            std::optional<std::string_view> origin,
                                            std::string_view body, std::string window_label,
                                            std::string_view local_origin);

// What a web view answers a call to the bridge with: an HTTP status and a JSON body, sent as
// bridge_content_type and never cached.
struct BridgeResponse {
    int status = 200;
    std::string body;
};

inline constexpr std::string_view bridge_content_type = "application/json; charset=utf-8";

// The answer to a call that was let through: the command's JSON value (200), or its error text
// as a JSON string (400), which the page's promise rejects with.
[[nodiscard]] BridgeResponse bridge_response(const result<std::string>& answer);

// The answer to a call that was not let through: 405 for another method than POST, 403 for a
// call the address, the policy or the command set refuses; both with not_allowed_text.
[[nodiscard]] BridgeResponse bridge_refusal(BridgeAdmission::Verdict verdict);

// Decides a request. The address is compared with the bridge's as text, so another host, a port
// or user information make it some other address; the access policy (Options::allowed) decides
// on the window and origin before the command is looked up in Options::commands.
[[nodiscard]] BridgeAdmission admit_bridge_call(const BridgeRequest& request,
                                                const Options& options);

class PageEventHub;

// Carries out an admission: a refusal is answered at once, a request for events by the hub, a
// command by the options' invoke, which may answer later. respond gets the one answer.
void serve_bridge_call(App& app, const Options& options, PageEventHub& events,
                       const BridgeAdmission& admission,
                       std::function<void(const BridgeResponse&)> respond);

}  // namespace shell
