// The forms of vault.json, and the folder commands that are the same on every system.
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "vault/store.hpp"
#include "vault/texts.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {

namespace {

// Follows the SAX events of vault.json and keeps only what decides the read form: the top-level
// value must be an object, and its "path" member, if any, must appear once and be a string or
// null. Returning false from an event stops the parse and makes the file invalid; that is how a
// second "path" is caught, which a parse into a json value would silently merge.
class ConfigReader {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return scalar(Kind::null, nullptr); }
    bool boolean(bool) { return scalar(Kind::other, nullptr); }
    bool number_integer(number_integer_t) { return scalar(Kind::other, nullptr); }
    bool number_unsigned(number_unsigned_t) { return scalar(Kind::other, nullptr); }
    bool number_float(number_float_t, const string_t&) { return scalar(Kind::other, nullptr); }
    bool binary(binary_t&) { return scalar(Kind::other, nullptr); }
    bool string(string_t& value) { return scalar(Kind::string, &value); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (m_depth != 1) return true;
        m_path_value_next = name == "path";
        if (!m_path_value_next) return true;
        if (m_path_seen) return false;
        m_path_seen = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    [[nodiscard]] std::optional<std::string> take_folder() { return std::move(m_folder); }

private:
    enum class Kind { null, string, other };

    bool scalar(Kind kind, string_t* value) {
        if (m_depth == 0) return false;  // the top-level value is not an object
        if (m_depth != 1 || !m_path_value_next) return true;
        m_path_value_next = false;
        switch (kind) {
            case Kind::string:
                m_folder = std::move(*value);
                return true;
            case Kind::null:
                m_folder.reset();
                return true;
            case Kind::other:
                return false;
        }
        return false;
    }

    bool open(bool is_object) {
        if (m_depth == 0 && !is_object) return false;
        if (m_depth == 1 && m_path_value_next) return false;  // "path" holds an object or array
        ++m_depth;
        return true;
    }

    bool close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_path_seen = false;
    bool m_path_value_next = false;
    std::optional<std::string> m_folder;
};

}  // namespace

std::optional<std::string> parse_vault_config(std::string_view bytes) {
    // The JSON reader would skip a byte-order mark, but the read form has none: only JSON white
    // space may surround the value.
    if (bytes.starts_with("\xEF\xBB\xBF") || !web::is_valid_utf8(bytes)) return std::nullopt;
    // Nor does it hold a NUL, which no JSON text does; the reader would take the first one for
    // the end of the file and read what comes before it as the whole.
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    ConfigReader reader;
    bool complete = false;
    try {
        complete = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json,
                                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        complete = false;
    }
    if (!complete) return std::nullopt;
    return reader.take_folder();
}

std::string vault_config_text(std::string_view folder) {
    std::string text = "{\"path\":";
    base::append_json_string(text, folder);
    text += '}';
    return text;
}

std::string vault_current(Vault& vault) {
    const auto folder = vault.saved_folder();
    if (!folder || !is_existing_folder(*folder)) return "null";
    return base::json_string(*folder);
}

void vault_pick(const Host& host, std::function<void(result<std::string>)> answer) {
    // The picker may answer after the caller's Host is gone, so the answer keeps its own copy
    // of what it needs.
    Host kept{host.config_dir, {}};
    host.pick_folder(
        texts::pick_title, [kept = std::move(kept), answer = std::move(answer)](
                               std::expected<std::optional<std::string>, std::string> picked) {
            if (!picked) return answer(fail(ErrorKind::facility, std::move(picked.error())));
            if (!*picked) return answer(std::string("null"));
            const std::string folder = web::to_utf8_lossy(**picked);
            const auto path = vault_config_path(kept);
            if (!path) return answer(std::unexpected(path.error()));
            if (auto written = write_config_file(*path, vault_config_text(folder)); !written) {
                return answer(std::unexpected(std::move(written.error())));
            }
            answer(base::json_string(folder));
        });
}

}  // namespace halmo::vault
