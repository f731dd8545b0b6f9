// The command bridge's request reading and the access policy after it, on any request. The input
// is a flag byte (bits 0-1 pick the window label, bit 2 whether an Origin header came), then the
// request path, a line feed, the Origin header, a line feed, and the body. What must hold: no
// crash; the command is the path's percent-decoding after its leading "/" (empty when an escape
// is broken or decodes to NUL); the arguments are the body, or "{}" for none; the origin is the
// header, "null" when there is none; only the shell's own asset origin is local; a call that the
// policy admits comes from the main or quick window and, from a remote page, is a vault command
// from the built-in service's origin; and an error text always becomes one JSON string.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "lib/build_config.hpp"
#include "lib/manifest.hpp"
#include "shell/bridge.hpp"
#include "shell/page_script.hpp"
#include "vault/vault.hpp"
#include "web/url.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; nullopt for a "%" without two hex digits after it, or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string_view take_line(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view labels[] = {"main", "quick", "mainx", ""};
    static const auto manifest = halmo::parse_manifest(halmo::embedded_manifest());
    fuzz::check(manifest.has_value(), "the embedded manifest reads");
    if (size == 0) return 0;

    const std::uint8_t flags = data[0];
    std::string_view input = fuzz::as_text(data + 1, size - 1);
    // The engine hands the path over as a C string.
    std::string_view path = take_line(input);
    path = path.substr(0, path.find('\0'));
    const std::string_view header = take_line(input);
    const std::string_view body = input;
    const std::string_view label = labels[flags & 3];
    const std::optional<std::string_view> origin_header =
        (flags & 4) != 0 ? std::optional<std::string_view>(header) : std::nullopt;

    const shell::CommandCall call = shell::make_command_call(
        path, origin_header, body, std::string(label), shell::asset_origin("halmo-asset"));
    const std::string detail = std::string(path) + " | " + call.origin + " | " + call.command;

    const std::string_view name = path.starts_with('/') ? path.substr(1) : path;
    fuzz::check(call.command == percent_decode(name).value_or(""),
                "the command is the percent-decoded path", detail);
    fuzz::check(call.args_json == (body.empty() ? std::string_view("{}") : body),
                "the arguments are the body", detail);
    fuzz::check(call.window_label == label, "the window label is kept", detail);
    const std::string origin =
        origin_header && !origin_header->empty() ? std::string(*origin_header) : "null";
    fuzz::check(call.origin == origin, "the origin is the header's, or null", detail);
    fuzz::check(call.local == (call.origin == shell::asset_origin("halmo-asset")),
                "only the asset origin is local", detail);

    const bool allowed =
        halmo::allow_command(*manifest, call.command, call.window_label, call.origin, call.local);
    const auto service = web::parse_url(halmo::build::default_url);
    fuzz::check(service.has_value(), "the built-in service address parses");
    const bool from_service = call.origin == web::origin_of(*service).serialize();
    const bool window_ok = label == "main" || label == "quick";
    if (window_ok && halmo::vault::is_vault_command(call.command) && (call.local || from_service)) {
        fuzz::check(allowed, "the service and the offline page may call the vault", detail);
    }
    if (allowed) {
        fuzz::check(window_ok, "only main and quick may call", detail);
        if (!call.local) {
            fuzz::check(halmo::vault::is_vault_command(call.command),
                        "a remote page may call only vault commands", detail);
            fuzz::check(from_service, "a remote caller is the built-in service", detail);
        }
    }

    // Whatever the error text holds, the page receives one JSON string.
    const std::string answer = shell::json_string(body);
    const auto parsed = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
    fuzz::check(parsed.is_string(), "an error text is sent as one JSON string", answer);
    return 0;
}
