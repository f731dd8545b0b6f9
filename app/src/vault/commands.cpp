// The wire contract of the ten vault commands: arguments in, one JSON value or one error out.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "vault/confine.hpp"
#include "vault/files.hpp"
#include "vault/store.hpp"
#include "vault/texts.hpp"
#include "vault/vault.hpp"
#include "web/base64.hpp"

namespace halmo::vault {

namespace {

using Json = nlohmann::json;

// How the JSON reader describes a value of the wrong type.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
    std::string text(texts::invalid_args);
    text += '`';
    text += key;
    text += '`';
    text += texts::for_command;
    text += '`';
    text += command;
    text += '`';
    text += texts::detail_separator;
    text += detail;
    return text;
}

// Reads one string argument by its key.
result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key) {
    const auto found = args.find(key);
    if (found == args.end()) {
        std::string detail(texts::missing_key_command);
        detail += command;
        detail += texts::missing_key;
        detail += key;
        return std::unexpected(invalid_args(command, key, detail));
    }
    if (!found->is_string()) {
        std::string detail(texts::invalid_type);
        detail += describe(*found);
        detail += texts::expected_string;
        return std::unexpected(invalid_args(command, key, detail));
    }
    return found->get<std::string>();
}

std::string stat_json(const FileStat& stat) {
    return "{\"mtime\":" + std::to_string(stat.mtime) + ",\"size\":" + std::to_string(stat.size) +
           "}";
}

std::string list_json(const std::vector<VaultEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 64 + 2);
    out += '[';
    for (const auto& entry : entries) {
        if (out.size() > 1) out += ',';
        out += "{\"path\":";
        append_json_string(out, entry.path);
        out += ",\"mtime\":";
        out += std::to_string(entry.mtime);
        out += ",\"size\":";
        out += std::to_string(entry.size);
        out += '}';
    }
    out += ']';
    return out;
}

Answer fail(std::string text) {
    return std::unexpected(std::move(text));
}

Answer vault_list(const Host& host) {
    const auto root = vault_root(host);
    if (!root) return fail(root.error());
    std::vector<VaultEntry> entries;
    collect_markdown(*root, "", entries);
    return list_json(entries);
}

// The commands that name a file. Every argument is read before anything else happens, so an
// argument error shows even when no vault is chosen.
Answer file_command(const Host& host, std::string_view command, const Json& args) {
    auto path_text = string_arg(args, command, "path");
    if (!path_text) return fail(std::move(path_text.error()));

    if (command == "vault_write_text") {
        const auto text = string_arg(args, command, "text");
        if (!text) return fail(text.error());
        const auto path = resolve_in_vault(host, *path_text);
        if (!path) return fail(path.error());
        if (auto written = write_atomic(*path, *text); !written) return fail(written.error());
        const auto stat = file_attributes(*path);
        if (!stat) return fail(stat.error());
        return stat_json(*stat);
    }
    if (command == "vault_write_bytes") {
        const auto data = string_arg(args, command, "data");
        if (!data) return fail(data.error());
        // Decoded before the path is looked at: bad data is reported even with no vault.
        const auto bytes = web::base64_decode(*data);
        if (!bytes) return fail(bytes.error());
        const auto path = resolve_in_vault(host, *path_text);
        if (!path) return fail(path.error());
        if (auto written = write_atomic(*path, *bytes); !written) return fail(written.error());
        return "null";
    }

    const auto path = resolve_in_vault(host, *path_text);
    if (!path) return fail(path.error());
    if (command == "vault_stat") {
        const auto stat = stat_file(*path);
        return stat ? stat_json(*stat) : "null";
    }
    if (command == "vault_read_text") {
        const auto text = read_file_text(*path);
        if (!text) return fail(text.error());
        return json_string(*text);
    }
    if (command == "vault_read_bytes") {
        const auto bytes = read_file_bytes(*path);
        if (!bytes) return fail(bytes.error());
        return json_string(web::base64_encode(*bytes));
    }
    // vault_remove
    if (auto removed = recycle_file(*path); !removed) return fail(removed.error());
    return "null";
}

}  // namespace

bool is_vault_command(std::string_view name) {
    return std::ranges::find(command_names, name) != command_names.end();
}

void dispatch(const Host& host, std::string_view command, std::string_view args_json,
              std::function<void(Answer)> answer) {
    if (!is_vault_command(command)) {
        std::string text(texts::unknown_command);
        text += '`';
        text += command;
        text += '`';
        return answer(std::unexpected(std::move(text)));
    }
    if (command == "vault_pick") return vault_pick(host, std::move(answer));
    if (command == "vault_current") return answer(vault_current(host));
    if (command == "vault_forget") return answer(vault_forget(host));
    if (command == "vault_list") return answer(vault_list(host));

    // Anything but an object counts as an object with no keys.
    Json args = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (!args.is_object()) args = Json::object();
    answer(file_command(host, command, args));
}

}  // namespace halmo::vault
