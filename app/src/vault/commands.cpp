// The wire contract of the ten vault commands: arguments in, one JSON value or one error out.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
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

// The arguments of a command, in the order in which they are read.
std::vector<std::string_view> argument_keys(std::string_view command) {
    if (command == "vault_write_text") return {"path", "text", "expected_mtime"};
    if (command == "vault_write_bytes") return {"path", "data", "expected_mtime"};
    return {"path"};
}

// The error for a body that the JSON reader rejects: the argument it stopped in, or, when it
// stopped anywhere else (no JSON at all, a broken key, a member the command does not read), the
// command's first argument, since then none of them can be read. The detail is the reader's own
// reason without its exception id, made valid UTF-8, as it quotes the input.
Error unreadable_args(std::string_view command, std::string_view args_json) {
    ArgumentLocator locator;
    (void)Json::sax_parse(args_json, &locator, nlohmann::json::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
    std::string_view reason = locator.reason();
    if (reason.starts_with('[')) {
        reason.remove_prefix(std::min(reason.size(), reason.find("] ") + 2));
    }
    const auto keys = argument_keys(command);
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

result<std::string> vault_list(Vault& vault, RootCheck& seen) {
    auto root = vault.root(&seen);
    if (!root) return std::unexpected(std::move(root.error()));
    std::vector<VaultEntry> entries;
    vault.list(*root, seen.dev, seen.ino, entries);
    return list_json(entries);
}

// The commands that name a file. Every argument is read before anything else happens, so an
// argument error shows even when no vault is chosen. seen gets the look at the choice, when the
// command gets as far as taking one.
result<std::string> file_command(Vault& vault, std::string_view command, const Json& args,
                                 std::optional<RootCheck>& seen) {
    auto path_text = string_arg(args, command, "path");
    if (!path_text) return std::unexpected(std::move(path_text.error()));
    const auto resolve = [&] { return vault.resolve(*path_text, &seen.emplace()); };
    FreshTimes& handed_out = vault.handed_out();

    if (command == "vault_write_text") {
        const auto text = string_arg(args, command, "text");
        if (!text) return std::unexpected(text.error());
        const auto expected = expectation_arg(args, command);
        if (!expected) return std::unexpected(expected.error());
        const auto path = resolve();
        if (!path) return std::unexpected(path.error());
        const auto written = write_atomic(*path, *text, *expected, handed_out, WriteAnswer::time);
        if (!written) return std::unexpected(written.error());
        return stat_json(*written);
    }
    if (command == "vault_write_bytes") {
        const auto data = string_arg(args, command, "data");
        if (!data) return std::unexpected(data.error());
        const auto expected = expectation_arg(args, command);
        if (!expected) return std::unexpected(expected.error());
        // Decoded before the path is looked at: bad data is reported even with no vault.
        const auto bytes = web::base64_decode(*data);
        if (!bytes) return fail(ErrorKind::base64, bytes.error());
        const auto path = resolve();
        if (!path) return std::unexpected(path.error());
        if (auto written = write_atomic(*path, *bytes, *expected, handed_out); !written) {
            return std::unexpected(written.error());
        }
        return "null";
    }

    const auto path = resolve();
    if (!path) return std::unexpected(path.error());
    if (command == "vault_stat") {
        const auto stat = stat_file(*path, handed_out);
        if (!stat) return std::unexpected(stat.error());
        return *stat ? stat_json(**stat) : "null";
    }
    if (command == "vault_read_text") {
        const auto text = read_file_text(*path, handed_out);
        if (!text) return std::unexpected(text.error());
        return base::json_string(*text);
    }
    if (command == "vault_read_bytes") {
        const auto bytes = read_file_bytes(*path, handed_out);
        if (!bytes) return std::unexpected(bytes.error());
        return base::json_string(web::base64_encode(*bytes));
    }
    // vault_remove
    if (auto removed = recycle_file(*path); !removed) return std::unexpected(removed.error());
    return "null";
}

}  // namespace

bool is_vault_command(std::string_view name) {
    return std::ranges::find(command_names, name) != command_names.end();
}

void Vault::dispatch(std::string_view command, std::string_view args_json,
                     std::function<void(Outcome)> done) {
    const auto answer = [&done](Answer value, std::optional<RootCheck> seen = std::nullopt) {
        done(Outcome{std::move(value), std::move(seen)});
    };
    if (!is_vault_command(command)) {
        const Error unknown{.kind = ErrorKind::unknown_command, .command = std::string(command)};
        return answer(std::unexpected(to_text(unknown)));
    }
    if (command == "vault_pick") {
        return vault_pick(m_host, [done = std::move(done)](result<std::string> picked) {
            done(Outcome{to_answer(std::move(picked)), std::nullopt});
        });
    }
    if (command == "vault_current") return answer(vault_current(*this));
    if (command == "vault_forget") return answer(to_answer(vault_forget(m_host)));
    if (command == "vault_list") {
        RootCheck seen;
        auto listed = to_answer(vault_list(*this, seen));
        return answer(std::move(listed), std::move(seen));
    }

    // A body the reader rejects is reported as such; any other value than an object counts as
    // an object with no keys.
    Json args = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
        return answer(std::unexpected(to_text(unreadable_args(command, args_json))));
    }
    if (!args.is_object()) args = Json::object();
    std::optional<RootCheck> seen;
    auto result = to_answer(file_command(*this, command, args, seen));
    answer(std::move(result), std::move(seen));
}

void dispatch(const Host& host, std::string_view command, std::string_view args_json,
              std::function<void(Answer)> answer) {
    Vault(host).dispatch(command, args_json, [answer = std::move(answer)](Outcome outcome) {
        answer(std::move(outcome.answer));
    });
}

}  // namespace halmo::vault
