/*
 * Turns a web view's request into a verdict and carries that verdict out. admit_bridge_call builds
 * the command call, then checks method, address, policy and command set in that order, and runs no
 * command itself. serve_bridge_call takes the resulting admission and either refuses at once or
 * hands the call to the event hub or to the options' invoke. Their answers come back through a
 * callback that makes the HTTP status and JSON body.
 */
#include "bridge.hpp"

#include <algorithm>
#include <utility>

#include "page_events.hpp"
#include "page_script.hpp"
#include "web/percent_decode.hpp"

namespace shell {

std::string asset_origin(std::string_view asset_scheme) {
    return std::string(asset_scheme) + "://" + std::string(asset_host);
}

std::string bridge_prefix(std::string_view ipc_scheme) {
    return std::string(ipc_scheme) + "://" + std::string(asset_host) + "/";
}

CommandCall make_command_call(std::string_view path, std::optional<std::string_view> origin,
                              std::string_view body, std::string window_label,
                              std::string_view local_origin) {
    CommandCall call;
    // One slash at most is dropped: "/a" gives "a", but "//a" gives "/a".
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    // A name with a broken escape, or one that decodes to a NUL, names no command: it stays
    // empty and the policy refuses it.
    call.command = web::percent_decode_exact(path).value_or("");
    call.args_json = body.empty() ? std::string("{}") : std::string(body);
    call.window_label = std::move(window_label);
    call.origin = origin && !origin->empty() ? std::string(*origin) : "null";
    // Compared after the substitution above, so a missing or empty origin is compared as "null".
    call.local = call.origin == local_origin;
    return call;
}

BridgeResponse bridge_response(const result<std::string>& answer) {
    if (answer) {
        return {.status = 200, .body = *answer};
    }
    // The error is plain text and is quoted here, while a successful answer goes out unchanged and
    // so must already be JSON.
    return {.status = 400, .body = json_string(answer.error().text)};
}

BridgeResponse bridge_refusal(BridgeAdmission::Verdict verdict) {
    return {.status = verdict == BridgeAdmission::Verdict::bad_method ? 405 : 403,
            .body = json_string(not_allowed_text)};
}

BridgeAdmission admit_bridge_call(const BridgeRequest& request, const Options& options) {
    using Verdict = BridgeAdmission::Verdict;
    BridgeAdmission admission;
    admission.call =
        make_command_call(request.path, request.origin, request.body, request.window_label,
                          asset_origin(options.names.asset_scheme));
    const CommandCall& call = admission.call;
    if (request.method != "POST") {
        admission.verdict = Verdict::bad_method;
        return admission;
    }
    const bool on_bridge_host =
        request.address.starts_with(bridge_prefix(options.names.ipc_scheme));
    // Decided ahead of the policy and the command set, so this name needs no entry in
    // options.commands.
    if (on_bridge_host && call.command == events_command) {
        admission.verdict = Verdict::events;
        return admission;
    }
    // The access policy decides before anything else runs, on what the engine says about the
    // calling document; only then is the command looked up.
    const auto& commands = options.commands;
    // The order matters: the policy also sees names that are not registered, and a missing policy
    // refuses every command. Testing invoke last keeps an empty function from being called later.
    const bool allowed =
        on_bridge_host && options.allowed && options.allowed(call) &&
        std::find(commands.begin(), commands.end(), call.command) != commands.end() &&
        options.invoke;
    admission.verdict = allowed ? Verdict::invoke : Verdict::refused;
    return admission;
}

void serve_bridge_call(App& app, const Options& options, PageEventHub& events,
                       const BridgeAdmission& admission,
                       std::function<void(const BridgeResponse&)> respond) {
    switch (admission.verdict) {
        case BridgeAdmission::Verdict::bad_method:
        case BridgeAdmission::Verdict::refused:
            respond(bridge_refusal(admission.verdict));
            return;
        case BridgeAdmission::Verdict::events:
            events.poll(admission.call, [respond = std::move(respond)](result<std::string> answer) {
                respond(bridge_response(answer));
            });
            return;
        case BridgeAdmission::Verdict::invoke:
            break;
    }
    // A copy: the command may replace the options' handlers while it runs.
    const auto invoke = options.invoke;
    // The callback owns respond, so an answer may come after this function has returned.
    invoke(app, admission.call, [respond = std::move(respond)](result<std::string> answer) {
        respond(bridge_response(answer));
    });
}

}  // namespace shell
