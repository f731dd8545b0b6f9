#include "lib/settings_keeper.hpp"

#include <fstream>
#include <system_error>
#include <utility>

#include "lib/links.hpp"
#include "lib/startup.hpp"

namespace halmo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view report_title = "할모 설정을 적용하지 못했어요";
constexpr std::string_view quick_item = "quick";

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The file's bytes; nullopt when there is no file. The error says why an existing file could not
// be read.
std::expected<std::optional<std::string>, std::string> read_settings_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A configuration folder that cannot exist (a file in its place) holds no settings either.
    if (status.type() == fs::file_type::not_found ||
        error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return std::nullopt;
    }
    if (error) {
        return std::unexpected("읽을 수 없어요 (" + error.message() + ").");
    }
    if (fs::is_directory(status)) {
        return std::unexpected(std::string("파일이 아니라 폴더예요."));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(std::string("읽을 수 없어요."));
    }
    // One byte past the limit is enough to tell that the file is too large.
    std::string bytes(settings_size_limit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        return std::unexpected(std::string("읽는 동안 오류가 났어요."));
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The file as the user is told of it: its full path, or its name where the folder is unknown.
std::string file_text(const fs::path& file) {
    return file.empty() ? std::string(settings_file_name) : utf8_of(file);
}

// One line of a report: the file, the member (none: the file as a whole) and what is wrong.
std::string problem_line(const fs::path& file, std::string_view member, std::string_view text) {
    std::string line = file_text(file) + ": ";
    if (!member.empty()) {
        line += "\"" + std::string(member) + "\": ";
    }
    return line + std::string(text);
}

// What the file says, or the lines that say why it cannot be used.
std::expected<Settings, std::vector<std::string>> read_settings(const fs::path& file) {
    if (file.empty()) {
        return default_settings();  // no folder, no file: the built-in settings
    }
    auto bytes = read_settings_file(file);
    if (!bytes) {
        return std::unexpected(std::vector{problem_line(file, {}, bytes.error())});
    }
    if (!*bytes) {
        return default_settings();
    }
    auto settings = parse_settings(**bytes);
    if (!settings) {
        std::vector<std::string> lines;
        for (const SettingsProblem& problem : settings.error()) {
            lines.push_back(problem_line(file, problem.member, problem.text));
        }
        return std::unexpected(std::move(lines));
    }
    return std::move(*settings);
}

std::string in_force_text(const std::optional<shell::Shortcut>& shortcut) {
    return shortcut ? shortcut_display(*shortcut) : std::string("없음");
}

std::string joined(const std::vector<std::string>& lines, std::string_view between) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) {
            text += between;
        }
        text += line;
    }
    return text;
}

}  // namespace

shell::result<> SettingsKeeper::start(shell::App& app) {
    if (const auto dir = app.config_dir()) {
        m_file = *dir / settings_file_name;
        // Watched before it is read, so that a change made while the program starts up is
        // applied once it has (the watch's calls come from the event loop, after the start-up
        // hook). The keeper lives as long as the registrations, which outlive the application's
        // watches; without a watch the file is read at the next start only.
        (void)app.watch_config_file(settings_file_name, [this, &app] { reload(app); });
    }
    // Opened before the combination is taken: when another program holds it, the start stops
    // next, and the file the message points to is then in front of the user already.
    if (launch_option(app.launch_args()) == LaunchOption::settings) {
        open_settings(app);
    }
    Settings wanted = default_settings();
    if (auto read = read_settings(m_file)) {
        wanted = std::move(*read);
    } else {
        m_problems = std::move(read.error());
        m_problems.emplace_back("파일을 고칠 때까지 기본 설정으로 실행해요.");
    }
    m_start_login = wanted.start_at_login;

    auto taken = app.set_shortcut(wanted.quick_memo_shortcut);
    if (!taken) {
        std::string message = std::string(startup_failure) + ": " + taken.error().text;
        if (!message.ends_with('.')) {
            message += '.';
        }
        message += " 빠른 메모 단축키는 " + file_text(m_file) + "의 \"" +
                   std::string(shortcut_member) +
                   "\"에서 다른 조합으로 바꾸거나 null로 끌 수 있어요 (halmo --settings가 이 "
                   "파일을 열어요).";
        if (!m_problems.empty()) {
            message += " " + joined(m_problems, " ");
        }
        return std::unexpected(shell::Error(taken.error().kind, std::move(message)));
    }
    return {};
}

void SettingsKeeper::started(shell::App& app) {
    apply_login(app, m_start_login);
    report(app);
}

void SettingsKeeper::reload(shell::App& app) {
    m_problems.clear();
    auto read = read_settings(m_file);
    if (!read) {
        m_problems = std::move(read.error());
        m_problems.emplace_back("파일을 고칠 때까지 지금까지의 설정을 그대로 써요.");
        report(app);
        return;
    }
    const Settings& wanted = *read;
    if (wanted.quick_memo_shortcut != app.shortcut()) {
        const std::optional<shell::Shortcut> before = app.shortcut();
        if (auto taken = app.set_shortcut(wanted.quick_memo_shortcut); taken) {
            // Without a tray there is no label to change.
            (void)app.set_menu_label(quick_item, quick_memo_label(app.shortcut()));
        } else {
            const std::string asked = in_force_text(wanted.quick_memo_shortcut);
            m_problems.push_back(problem_line(
                m_file, shortcut_member,
                "다른 프로그램이 쓰고 있거나 이 데스크톱에서 받을 수 없는 조합이에요: \"" + asked +
                    "\" (" + taken.error().text + "). 빠른 메모 단축키는 바뀌지 않았어요 (지금: " +
                    in_force_text(before) + ")."));
        }
    }
    apply_login(app, wanted.start_at_login);
    report(app);
}

void SettingsKeeper::apply_login(shell::App& app, std::optional<bool> wanted) {
    // Acted on at start-up and whenever the member changes: the entry is the desktop's, and the
    // user may change it there in between, which a touch of the file must not undo.
    if (m_login_applied && wanted == m_login) {
        return;
    }
    m_login_applied = true;
    m_login = wanted;
    if (!wanted) {
        return;
    }
    auto done = app.set_login_start(*wanted, login_argument);
    if (!done) {
        m_problems.push_back(problem_line(m_file, login_member,
                                          "시작 항목을 바꾸지 못했어요: " + done.error().text));
        return;
    }
    if (done->kept_off) {
        m_problems.push_back(problem_line(
            m_file, login_member,
            "로그인할 때 시작하도록 했지만, 데스크톱의 도구로 꺼 둔 시작 항목은 켜지 않고 그대로 "
            "둬요 (" +
                done->where + "). 그 도구에서 다시 켤 수 있어요."));
    }
}

void SettingsKeeper::report(shell::App& app) {
    if (m_problems.empty()) {
        m_last_report.clear();
        return;
    }
    const std::string body = joined(m_problems, "\n");
    if (body == m_last_report) {
        return;  // said already, and nothing has changed since
    }
    m_last_report = body;
    complain("halmo: " + std::string(report_title) + ": " + joined(m_problems, " "));
    app.show_notification(report_title, body);
}

void open_settings(shell::App& app) {
    if (auto opened = app.edit_config_file(settings_file_name, default_settings_text()); !opened) {
        complain("halmo: 설정 파일을 열지 못했어요: " + opened.error().text);
    }
}

}  // namespace halmo
