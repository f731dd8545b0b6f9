// The wire contract of the ten vault commands: arguments in, one JSON value or one error out.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "base/json.hpp"
#include "vault/confine.hpp"
#include "vault/files.hpp"
#include "vault/fresh_times.hpp"
#include "vault/store.hpp"
#include "vault/texts.hpp"
#include "vault/vault.hpp"
#include "web/base64.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {

namespace {

using Json = nlohmann::json;

// How the JSON reader describes a value of the wrong type. Only these types reach here: a string
// is the right type, and a parsed document holds no other.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return fill(texts::found_boolean, {{"value", value.dump()}});
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fill(texts::found_integer, {{"value", value.dump()}});
        case Json::value_t::number_float:
            return fill(texts::found_float, {{"value", value.dump()}});
        case Json::value_t::string:
            return fill(texts::found_string, {{"value", value.dump()}});
        case Json::value_t::array:
            return std::string(texts::found_array);
        case Json::value_t::object:
            return std::string(texts::found_object);
        default:
            return std::string(texts::found_null);
    }
}

// Reads one string argument by its key.
result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key) {
    const auto found = args.find(key);
    if (found == args.end()) {
        return std::unexpected(argument_error(ErrorKind::missing_argument, command, key));
    }
    if (!found->is_string()) {
        return std::unexpected(
            argument_error(ErrorKind::wrong_argument_type, command, key, describe(*found)));
    }
    return found->get<std::string>();
}

// Reads the optional "expected_mtime": absent, any file may be replaced; null, none may be;
// a whole number of milliseconds, only the file of that time.
result<WriteExpectation> expectation_arg(const Json& args, std::string_view command) {
    constexpr std::string_view key = "expected_mtime";
    const auto found = args.find(key);
    if (found == args.end()) return WriteExpectation{};
    if (found->is_null()) return WriteExpectation{.kind = WriteExpectation::Kind::nothing};
    if (found->is_number_unsigned()) {
        return WriteExpectation{.kind = WriteExpectation::Kind::mtime,
                                .mtime = found->get<std::uint64_t>()};
    }
    return std::unexpected(
        argument_error(ErrorKind::wrong_mtime_type, command, key, describe(*found)));
}

// Where the JSON reader gave up on an argument object, and why. Only top-level members matter:
// a failure inside the value of one of them is blamed on its key.
class ArgumentLocator {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return value_done(); }
    bool boolean(bool) { return value_done(); }
    bool number_integer(number_integer_t) { return value_done(); }
    bool number_unsigned(number_unsigned_t) { return value_done(); }
    bool number_float(number_float_t, const string_t&) { return value_done(); }
    bool string(string_t&) { return value_done(); }
    bool binary(binary_t&) { return value_done(); }
    bool start_object(std::size_t) { return ++m_depth, true; }
    bool start_array(std::size_t) { return ++m_depth, true; }
    bool end_object() { return --m_depth, value_done(); }
    bool end_array() { return --m_depth, value_done(); }
    bool key(string_t& name) {
        if (m_depth == 1) m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        m_reason = error.what();
        return false;
    }

    // The key whose value the reader was in when it failed, if any.
    [[nodiscard]] const std::optional<std::string>& key() const { return m_key; }
    [[nodiscard]] const std::string& reason() const { return m_reason; }

private:
    // A value that ends at the top level of the object closes its member.
    bool value_done() {
        if (m_depth == 1) m_key.reset();
        return true;
    }

    int m_depth = 0;
    std::optional<std::string> m_key;
    std::string m_reason;
};

// The error for a body that the JSON reader rejects: the argument it stopped in, or, when it
// stopped anywhere else (no JSON at all, a broken key, a member the command does not read), the
// command's first argument, since then none of them can be read. The detail is the reader's own
// reason without its exception id, made valid UTF-8, as it quotes the input.
Error unreadable_args(std::string_view command, std::span<const std::string_view> keys,
                      std::string_view args_json) {
    ArgumentLocator locator;
    (void)Json::sax_parse(args_json, &locator, nlohmann::json::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
    std::string_view reason = locator.reason();
    if (reason.starts_with('[')) {
        reason.remove_prefix(std::min(reason.size(), reason.find("] ") + 2));
    }
    std::string_view key = keys.front();
    if (locator.key() && std::ranges::find(keys, *locator.key()) != keys.end()) {
        key = *locator.key();
    }
    return argument_error(ErrorKind::unreadable_arguments, command, key,
                          web::to_utf8_lossy(reason));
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
        base::append_json_string(out, entry.path);
        out += ",\"mtime\":";
        out += std::to_string(entry.mtime);
        out += ",\"size\":";
        out += std::to_string(entry.size);
        out += '}';
    }
    out += ']';
    return out;
}

// The edge where errors become the texts the page reads.
Answer to_answer(result<std::string> value) {
    if (!value) return std::unexpected(to_text(value.error()));
    return std::move(*value);
}

// What a command is given: its name (for its error texts), its argument object, and where it
// puts the look at the choice it takes on its way.
struct Call {
    std::string_view command;
    const Json& args;
    std::optional<RootCheck>& seen;
};

// The file commands read every argument before anything else happens, so an argument error
// shows even when no vault is chosen; then the path is resolved.
result<ResolvedPath> resolve_path(Vault& vault, const Call& call, const std::string& path_text) {
    return vault.resolve(path_text, &call.seen.emplace());
}

result<std::string> run_list(Vault& vault, const Call& call) {
    RootCheck& seen = call.seen.emplace();
    auto root = vault.root(&seen);
    if (!root) return std::unexpected(std::move(root.error()));
    std::vector<VaultEntry> entries;
    vault.list(*root, entries);
    return list_json(entries);
}

result<std::string> run_current(Vault& vault, const Call&) {
    return vault_current(vault);
}

result<std::string> run_forget(Vault& vault, const Call&) {
    return vault_forget(vault.host());
}

result<std::string> run_stat(Vault& vault, const Call& call) {
    const auto path_text = string_arg(call.args, call.command, "path");
    if (!path_text) return std::unexpected(path_text.error());
    const auto path = resolve_path(vault, call, *path_text);
    if (!path) return std::unexpected(path.error());
    const auto stat = stat_file(*path, vault.handed_out());
    if (!stat) return std::unexpected(stat.error());
    return *stat ? stat_json(**stat) : "null";
}

result<std::string> run_read_text(Vault& vault, const Call& call) {
    const auto path_text = string_arg(call.args, call.command, "path");
    if (!path_text) return std::unexpected(path_text.error());
    const auto path = resolve_path(vault, call, *path_text);
    if (!path) return std::unexpected(path.error());
    const auto text = read_file_text(*path, vault.handed_out());
    if (!text) return std::unexpected(text.error());
    return base::json_string(*text);
}

result<std::string> run_read_bytes(Vault& vault, const Call& call) {
    const auto path_text = string_arg(call.args, call.command, "path");
    if (!path_text) return std::unexpected(path_text.error());
    const auto path = resolve_path(vault, call, *path_text);
    if (!path) return std::unexpected(path.error());
    const auto bytes = read_file_bytes(*path, vault.handed_out());
    if (!bytes) return std::unexpected(bytes.error());
    return base::json_string(web::base64_encode(*bytes));
}

result<std::string> run_remove(Vault& vault, const Call& call) {
    const auto path_text = string_arg(call.args, call.command, "path");
    if (!path_text) return std::unexpected(path_text.error());
    const auto path = resolve_path(vault, call, *path_text);
    if (!path) return std::unexpected(path.error());
    if (auto removed = recycle_file(*path); !removed) return std::unexpected(removed.error());
    return "null";
}

result<std::string> run_write_text(Vault& vault, const Call& call) {
    const auto path_text = string_arg(call.args, call.command, "path");
    if (!path_text) return std::unexpected(path_text.error());
    const auto text = string_arg(call.args, call.command, "text");
    if (!text) return std::unexpected(text.error());
    const auto expected = expectation_arg(call.args, call.command);
    if (!expected) return std::unexpected(expected.error());
    const auto path = resolve_path(vault, call, *path_text);
    if (!path) return std::unexpected(path.error());
    const auto written =
        write_atomic(*path, *text, *expected, vault.handed_out(), WriteAnswer::time);
    if (!written) return std::unexpected(written.error());
    return stat_json(*written);
}

result<std::string> run_write_bytes(Vault& vault, const Call& call) {
    const auto path_text = string_arg(call.args, call.command, "path");
    if (!path_text) return std::unexpected(path_text.error());
    const auto data = string_arg(call.args, call.command, "data");
    if (!data) return std::unexpected(data.error());
    const auto expected = expectation_arg(call.args, call.command);
    if (!expected) return std::unexpected(expected.error());
    // Decoded before the path is looked at: bad data is reported even with no vault.
    const auto bytes = web::base64_decode(*data);
    if (!bytes) return fail(ErrorKind::base64, bytes.error());
    const auto path = resolve_path(vault, call, *path_text);
    if (!path) return std::unexpected(path.error());
    if (auto written = write_atomic(*path, *bytes, *expected, vault.handed_out()); !written) {
        return std::unexpected(written.error());
    }
    return "null";
}

// Every command once: its name, the arguments it reads in the order it reads them (none: it
// reads no body at all, and a body it could not read does not matter), and what runs it.
// vault_pick alone answers later, when the picker closes, so it has no synchronous run.
struct Command {
    std::string_view name;
    std::span<const std::string_view> keys;
    result<std::string> (*run)(Vault&, const Call&);
};

constexpr std::array<std::string_view, 1> path_key = {"path"};
constexpr std::array<std::string_view, 3> write_text_keys = {"path", "text", "expected_mtime"};
constexpr std::array<std::string_view, 3> write_bytes_keys = {"path", "data", "expected_mtime"};

constexpr std::array<Command, 10> commands = {{
    {"vault_current", {}, run_current},
    {"vault_forget", {}, run_forget},
    {"vault_list", {}, run_list},
    {"vault_pick", {}, nullptr},
    {"vault_read_bytes", path_key, run_read_bytes},
    {"vault_read_text", path_key, run_read_text},
    {"vault_remove", path_key, run_remove},
    {"vault_stat", path_key, run_stat},
    {"vault_write_bytes", write_bytes_keys, run_write_bytes},
    {"vault_write_text", write_text_keys, run_write_text},
}};

constexpr std::array<std::string_view, commands.size()> names_of_commands() {
    std::array<std::string_view, commands.size()> names{};
    for (std::size_t i = 0; i < commands.size(); ++i) names[i] = commands[i].name;
    return names;
}
constexpr std::array<std::string_view, commands.size()> all_names = names_of_commands();

const Command* find_command(std::string_view name) {
    const auto found = std::ranges::find(commands, name, &Command::name);
    return found == commands.end() ? nullptr : &*found;
}

}  // namespace

std::span<const std::string_view> command_names() {
    return all_names;
}

bool is_vault_command(std::string_view name) {
    return find_command(name) != nullptr;
}

void Vault::dispatch(std::string_view command, std::string_view args_json,
                     std::function<void(Outcome)> done) {
    const Command* found = find_command(command);
    if (found == nullptr) {
        const Error unknown{.kind = ErrorKind::unknown_command, .command = std::string(command)};
        return done(Outcome{std::unexpected(to_text(unknown)), std::nullopt});
    }
    if (found->run == nullptr) {
        return vault_pick(m_host, [done = std::move(done)](result<std::string> picked) {
            done(Outcome{to_answer(std::move(picked)), std::nullopt});
        });
    }

    // A body the reader rejects is reported as such by a command that reads one; any other value
    // than an object counts as an object with no keys.
    Json args = Json::object();
    if (!found->keys.empty()) {
        args = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
        if (args.is_discarded()) {
            return done(
                Outcome{std::unexpected(to_text(unreadable_args(command, found->keys, args_json))),
                        std::nullopt});
        }
        if (!args.is_object()) args = Json::object();
    }
    std::optional<RootCheck> seen;
    Answer answer = to_answer(found->run(*this, Call{command, args, seen}));
    done(Outcome{std::move(answer), std::move(seen)});
}

}  // namespace halmo::vault
