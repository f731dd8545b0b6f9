#include "lib/settings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "web/utf8.hpp"

namespace halmo {
namespace {

// One member of the top-level object as the reader met it.
struct Member {
    enum class Kind { null, boolean, string, number, compound };
    std::string name;
    Kind kind = Kind::null;
    bool boolean = false;
    std::string string;
};

// Follows the SAX events and keeps the top-level members with the kind of their values; what
// lies deeper (inside a member's object or array) is only counted through. A parse into a JSON
// value would merge a member written twice, which must be told instead.
class SettingsReader {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return scalar(Member::Kind::null); }
    bool boolean(bool value) {
        m_boolean = value;
        return scalar(Member::Kind::boolean);
    }
    bool number_integer(number_integer_t) { return scalar(Member::Kind::number); }
    bool number_unsigned(number_unsigned_t) { return scalar(Member::Kind::number); }
    bool number_float(number_float_t, const string_t&) { return scalar(Member::Kind::number); }
    bool binary(binary_t&) { return scalar(Member::Kind::compound); }
    bool string(string_t& value) {
        m_string = std::move(value);
        return scalar(Member::Kind::string);
    }

    bool start_object(std::size_t) { return open(/*object=*/true); }
    bool start_array(std::size_t) { return open(/*object=*/false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (m_depth == 1) {
            m_members.push_back(
                Member{.name = std::move(name), .kind = {}, .boolean = false, .string = {}});
        }
        return true;
    }

    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception&) {
        m_error_byte = byte;
        return false;
    }

    [[nodiscard]] bool top_is_object() const { return m_top_is_object; }
    [[nodiscard]] std::optional<std::size_t> error_byte() const { return m_error_byte; }
    [[nodiscard]] std::vector<Member>& members() { return m_members; }

private:
    bool scalar(Member::Kind kind) {
        if (m_depth == 1 && !m_members.empty()) {
            Member& member = m_members.back();
            member.kind = kind;
            member.boolean = m_boolean;
            member.string = std::move(m_string);
        }
        return true;
    }

    bool open(bool object) {
        if (m_depth == 0) {
            m_top_is_object = object;
        } else if (m_depth == 1 && !m_members.empty()) {
            m_members.back().kind = Member::Kind::compound;
        }
        ++m_depth;
        return true;
    }

    bool close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_top_is_object = false;
    bool m_boolean = false;
    std::string m_string;
    std::vector<Member> m_members;
    std::optional<std::size_t> m_error_byte;
};

SettingsProblem whole_file(std::string text) {
    return SettingsProblem{.member = {}, .text = std::move(text)};
}

SettingsProblem of_member(std::string_view member, std::string text) {
    return SettingsProblem{.member = std::string(member), .text = std::move(text)};
}

bool is_json_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// What is wrong with a combination's text, or nothing.
std::optional<std::string> shortcut_problem(const std::string& text,
                                            std::optional<shell::Shortcut>& shortcut) {
    using Kind = shell::ShortcutFault::Kind;
    auto checked = shell::check_shortcut(text);
    if (!checked) {
        const shell::ShortcutFault& fault = checked.error();
        switch (fault.kind) {
            case Kind::empty:
                return "비어 있어요. \"Ctrl+Shift+Space\"처럼 조합을 적거나, 단축키를 끄려면 "
                       "null을 "
                       "적어 주세요.";
            case Kind::empty_part:
                return "\"+\" 앞이나 뒤가 비어 있어요: " + in_quotes(text) + ".";
            case Kind::key_not_last:
            case Kind::two_keys:
                return "키는 하나만, 맨 끝에 적어 주세요: " + in_quotes(text) + ".";
            case Kind::unknown_modifier:
                return "알 수 없는 조합 키가 있어요: " + in_quotes(fault.part) +
                       ". Ctrl, Shift, Alt, Super를 쓸 수 있어요.";
            case Kind::no_key:
                return "조합 키만 있고 키가 없어요: " + in_quotes(text) + ".";
            case Kind::unknown_key:
                return "알 수 없는 키가 있어요: " + in_quotes(fault.part) +
                       ". 글자, 숫자, F1–F24, Space 같은 키를 적어 주세요.";
        }
        return "조합으로 읽을 수 없어요: " + in_quotes(text) + ".";
    }
    // A letter, a digit or Space grabbed for the whole desktop would open the quick memo at
    // every one typed, in every program; Shift alone does not keep it from typing either. Only a
    // function key is rarely typed for itself.
    constexpr std::uint8_t guarding = shell::mod_control | shell::mod_alt | shell::mod_super;
    if ((checked->modifiers & guarding) == 0 && !shell::function_key_number(checked->key)) {
        return "Ctrl, Alt, Super 가운데 하나를 함께 적어 주세요: " + in_quotes(text) +
               ". 글자를 칠 때마다 빠른 메모가 열리지 않도록, 혼자 쓸 수 있는 키는 F1–F24뿐이에요.";
    }
    shortcut = std::move(*checked);
    return std::nullopt;
}

// The line of the byte, counted from 1.
std::size_t line_of(std::string_view bytes, std::size_t byte) {
    const std::string_view before = bytes.substr(0, std::min(byte, bytes.size()));
    return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

}  // namespace

Settings default_settings() {
    Settings settings;
    settings.quick_memo_shortcut = shell::check_shortcut(default_shortcut_text).value();
    return settings;
}

std::expected<Settings, std::vector<SettingsProblem>> parse_settings(std::string_view bytes) {
    if (bytes.size() > settings_size_limit) {
        return std::unexpected(std::vector{whole_file("파일이 너무 커요. 설정 파일은 " +
                                                      std::to_string(settings_size_limit / 1024) +
                                                      " KiB까지만 읽어요.")});
    }
    if (!web::is_valid_utf8(bytes)) {
        return std::unexpected(std::vector{whole_file("UTF-8 텍스트가 아니에요.")});
    }
    // No JSON text holds a NUL outside a string, and inside one it is written \u0000; a raw one
    // is a file damaged or not meant to be one.
    if (bytes.find('\0') != std::string_view::npos) {
        return std::unexpected(std::vector{whole_file("NUL 문자가 들어 있어요.")});
    }
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // editors on Windows may begin a UTF-8 file with its mark
    }
    if (std::all_of(text.begin(), text.end(), is_json_whitespace)) {
        return std::unexpected(std::vector{whole_file(
            "파일이 비어 있어요. { } 안에 항목을 적거나, 파일을 지우면 기본 설정이에요.")});
    }

    SettingsReader reader;
    bool complete = false;
    try {
        complete = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        complete = false;
    }
    if (!complete) {
        const std::size_t line = line_of(text, reader.error_byte().value_or(text.size()));
        return std::unexpected(
            std::vector{whole_file("JSON으로 읽을 수 없어요 (" + std::to_string(line) +
                                   "번째 줄). 쉼표, 따옴표, 중괄호를 살펴봐 주세요.")});
    }
    if (!reader.top_is_object()) {
        return std::unexpected(
            std::vector{whole_file("JSON 객체가 아니에요. 항목들을 { 와 } 로 감싸 주세요.")});
    }

    Settings settings = default_settings();
    std::vector<SettingsProblem> problems;
    std::vector<std::string> seen;
    for (Member& member : reader.members()) {
        if (std::find(seen.begin(), seen.end(), member.name) != seen.end()) {
            problems.push_back(of_member(member.name, "두 번 적혀 있어요. 한 번만 적어 주세요."));
            continue;
        }
        seen.push_back(member.name);
        if (member.name == shortcut_member) {
            if (member.kind == Member::Kind::null) {
                settings.quick_memo_shortcut.reset();
            } else if (member.kind != Member::Kind::string) {
                problems.push_back(of_member(
                    member.name,
                    "\"Ctrl+Shift+Space\" 같은 문자열이거나, 단축키를 끄려면 null이어야 해요."));
            } else if (auto wrong = shortcut_problem(member.string, settings.quick_memo_shortcut)) {
                problems.push_back(of_member(member.name, std::move(*wrong)));
            }
        } else if (member.name == login_member) {
            if (member.kind == Member::Kind::boolean) {
                settings.start_at_login = member.boolean;
            } else if (member.kind != Member::Kind::null) {
                problems.push_back(of_member(
                    member.name, "true나 false여야 해요 (null: 시작 항목을 그대로 둬요)."));
            }
        } else {
            problems.push_back(
                of_member(member.name, "알 수 없는 항목이에요. 쓸 수 있는 항목은 \"" +
                                           std::string(shortcut_member) + "\"과 \"" +
                                           std::string(login_member) + "\"이에요."));
        }
    }
    if (!problems.empty()) {
        return std::unexpected(std::move(problems));
    }
    return settings;
}

std::string default_settings_text() {
    return "{\n  \"" + std::string(shortcut_member) + "\": \"" +
           std::string(default_shortcut_text) + "\",\n  \"" + std::string(login_member) +
           "\": null\n}\n";
}

std::string shortcut_display(const shell::Shortcut& shortcut) {
#ifdef _WIN32
    return shell::display_text(shortcut, "Win");
#else
    return shell::display_text(shortcut, "Super");
#endif
}

std::string quick_memo_label(const std::optional<shell::Shortcut>& shortcut) {
    std::string label = "빠른 메모";
    if (shortcut) {
        label += " (" + shortcut_display(*shortcut) + ")";
    }
    return label;
}

}  // namespace halmo
