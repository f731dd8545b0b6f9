#include "lib/quick_pad.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "vault/confine.hpp"
#include "vault/files.hpp"

namespace halmo {
namespace {

using Json = nlohmann::json;

constexpr std::string_view note_prefix = "빠른 메모 ";
constexpr std::string_view markdown = ".md";
// The names of one minute tried before a save gives up: far more memos than anyone begins in a
// minute, and a bound on a vault that refuses every name for a reason of its own.
constexpr int most_names = 1000;

// Paths in the vault's form, UTF-8 text, and back: a std::filesystem::path made from a plain
// string would read it in the ANSI code page on Windows.
std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::filesystem::path from_utf8(std::string_view text) {
    return {std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size())};
}

// A pad holding nothing but white space holds no memo: it leaves no note and no draft.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string to_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool is_quick_pad_command(std::string_view name) {
    return name == quick_memo_open || name == quick_memo_save;
}

std::string quick_note_base(const std::tm& began) {
    char when[64];
    (void)std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d%02d", began.tm_year + 1900,
                        began.tm_mon + 1, began.tm_mday, began.tm_hour, began.tm_min);
    return std::string(note_prefix) + when;
}

std::string quick_note_path(std::string_view base, int n) {
    std::string path(base);
    if (n > 1) {
        path += ' ';
        path += std::to_string(n);
    }
    path += markdown;
    return path;
}

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    (void)localtime_s(&local, &now);
#else
    (void)localtime_r(&now, &local);
#endif
    return local;
}

QuickPad::QuickPad(vault::Vault& vault, DataDir data_dir, ServicePages service_pages, Now now)
    : m_vault(vault),
      m_data_dir(std::move(data_dir)),
      m_service_pages(std::move(service_pages)),
      m_now(std::move(now)) {}

vault::Answer QuickPad::dispatch(std::string_view command, std::string_view args_json) {
    if (command == quick_memo_open) {
        return open();
    }
    constexpr std::string_view key = "text";
    const Json args = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
        return std::unexpected(vault::to_text(vault::argument_error(
            vault::ErrorKind::unreadable_arguments, command, key, "not a JSON object")));
    }
    const auto text = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || text == args.end()) {
        return std::unexpected(vault::to_text(
            vault::argument_error(vault::ErrorKind::missing_argument, command, key)));
    }
    if (!text->is_string()) {
        return std::unexpected(vault::to_text(vault::argument_error(
            vault::ErrorKind::wrong_argument_type, command, key, to_json(*text))));
    }
    return save(text->get<std::string>());
}

vault::Answer QuickPad::open() {
    // The pad's page is loaded again while the memo is under way: the service was still down when
    // the pad's retry went to it, or the page's process ended. The memo goes on where it was, so
    // that the pad shows what it holds (and emptying it then means that memo). Once the quick memo
    // has shown the service's page, that memo is done and the next pad begins one of its own,
    // except that one which waits on this computer is taken up again: it is nowhere else yet.
    const bool under_way = m_memo.note || m_memo.draft;
    if (under_way && m_memo.service_pages == m_service_pages()) {
        const bool usable = check_vault();
        if (usable) {
            move_drafts();
        } else {
            m_memo.note.reset();  // its folder went meanwhile: the next save keeps it here
        }
        return answer(true, usable);
    }
    begin_memo();
    const std::vector<std::string> waiting = draft_names();
    if (!waiting.empty()) {
        if (auto text = read_draft(waiting.front())) {
            m_memo.draft = waiting.front();
            m_memo.base = waiting.front().substr(0, waiting.front().size() - markdown.size());
            m_memo.written = std::move(*text);
        }
    }
    const bool usable = check_vault();
    if (usable) {
        move_drafts();
    }
    return answer(true, usable);
}

void QuickPad::begin_memo() {
    m_memo = {};
    m_memo.service_pages = m_service_pages();
}

vault::Answer QuickPad::save(const std::string& text) {
    if (!check_vault()) {
        return save_here(text);
    }
    // A memo that waited here while no folder was chosen goes into the vault with this save.
    if (m_memo.draft) move_drafts();
    return save_in_vault(text);
}

vault::Answer QuickPad::save_in_vault(const std::string& text) {
    if (is_blank(text)) {
        // The memo was emptied: its note goes to the trash, as vault_remove sends one, so that no
        // empty note is left behind; what is typed next is a memo of its own.
        if (m_memo.note) {
            auto path = m_vault.resolve(*m_memo.note);
            if (!path) return std::unexpected(vault::to_text(path.error()));
            if (auto removed = vault::recycle_file(*path); !removed) {
                return std::unexpected(vault::to_text(removed.error()));
            }
        }
        if (m_memo.draft) remove_draft(*m_memo.draft);
        begin_memo();
        return answer(false, true);
    }
    if (m_memo.note && text == m_memo.written) {
        return answer(false, true);
    }
    if (m_memo.note) {
        auto path = m_vault.resolve(*m_memo.note);
        if (!path) return std::unexpected(vault::to_text(path.error()));
        const vault::WriteExpectation expected{.kind = vault::WriteExpectation::Kind::mtime,
                                               .mtime = m_memo.mtime};
        auto written = vault::write_atomic(*path, text, expected, m_vault.handed_out(),
                                           vault::WriteAnswer::time);
        if (written) {
            m_memo.mtime = written->mtime;
            m_memo.written = text;
            return answer(false, true);
        }
        if (written.error().kind != vault::ErrorKind::changed_elsewhere) {
            return std::unexpected(vault::to_text(written.error()));
        }
        // Someone else changed or moved the note meanwhile: their version stays, and the pad's
        // text goes on in a note of its own.
        m_memo.note.reset();
    }
    if (m_memo.base.empty()) m_memo.base = quick_note_base(m_now());
    auto created = create_note(m_memo.base, text);
    if (!created) return std::unexpected(vault::to_text(created.error()));
    m_memo.note = std::move(created->path);
    m_memo.root = std::move(created->root);
    m_memo.mtime = created->mtime;
    m_memo.written = text;
    if (m_memo.draft) remove_draft(*std::exchange(m_memo.draft, std::nullopt));
    return answer(false, true);
}

vault::Answer QuickPad::save_here(const std::string& text) {
    // A memo whose vault was forgotten (or is gone) goes on here; its note stays where it was.
    m_memo.note.reset();
    if (is_blank(text)) {
        if (m_memo.draft) remove_draft(*m_memo.draft);
        begin_memo();
        return answer(false, false);
    }
    if (m_memo.draft && text == m_memo.written) {
        return answer(false, false);
    }
    if (!m_memo.draft) {
        if (m_memo.base.empty()) m_memo.base = quick_note_base(m_now());
        // Another memo of the same minute may wait already (one that a pad did not take up);
        // this one waits beside it under the next name.
        const std::vector<std::string> waiting = draft_names();
        std::string name = quick_note_path(m_memo.base, 1);
        for (int n = 2; std::ranges::find(waiting, name) != waiting.end(); ++n) {
            name = quick_note_path(m_memo.base, n);
        }
        m_memo.draft = name;
    }
    if (auto written = write_draft(*m_memo.draft, text); !written) {
        return std::unexpected(written.error());
    }
    m_memo.written = text;
    return answer(false, false);
}

vault::result<QuickPad::Created> QuickPad::create_note(const std::string& base,
                                                       const std::string& text) {
    // Each name is claimed by the write itself, which refuses to replace anything (a note written
    // there by someone else a moment ago included): a taken name answers "changed elsewhere", and
    // the next one is tried.
    for (int n = 1; n <= most_names; ++n) {
        std::string name = quick_note_path(base, n);
        auto path = m_vault.resolve(name);
        if (!path) return std::unexpected(std::move(path.error()));
        const auto written = vault::write_atomic(
            *path, text, {.kind = vault::WriteExpectation::Kind::nothing, .mtime = 0},
            m_vault.handed_out(), vault::WriteAnswer::time);
        if (written) {
            return Created{.path = std::move(name), .root = path->root, .mtime = written->mtime};
        }
        if (written.error().kind != vault::ErrorKind::changed_elsewhere) {
            return std::unexpected(written.error());
        }
    }
    return std::unexpected(vault::Error{.kind = vault::ErrorKind::changed_elsewhere});
}

void QuickPad::vault_chosen() {
    if (check_vault()) {
        move_drafts();
    }
}

void QuickPad::move_drafts() {
    for (const std::string& name : draft_names()) {
        const bool ours = m_memo.draft == name;
        auto text = ours ? vault::result<std::string>(m_memo.written) : read_draft(name);
        if (!text) continue;  // left as it is: a draft that cannot be read is still the user's
        const std::string base = name.substr(0, name.size() - markdown.size());
        if (is_blank(*text)) {
            remove_draft(name);
            continue;
        }
        auto created = create_note(base, *text);
        if (!created) continue;  // tried again at the next choice or save
        remove_draft(name);
        if (ours) {
            m_memo.draft.reset();
            m_memo.note = std::move(created->path);
            m_memo.root = std::move(created->root);
            m_memo.mtime = created->mtime;
        }
    }
}

std::expected<std::filesystem::path, std::string> QuickPad::drafts() {
    auto data = m_data_dir();
    if (!data) return std::unexpected(std::move(data.error()));
    std::filesystem::path folder = *data / from_utf8(quick_drafts_folder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(vault::system_error_text(error.value()));
    return folder;
}

std::vector<std::string> QuickPad::draft_names() {
    std::vector<std::string> names;
    const auto folder = drafts();
    if (!folder) return names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, error)) {
        std::string name = utf8(entry.path().filename());
        // The write's temporaries are dot names; only a whole draft is taken.
        if (!name.starts_with('.') && name.ends_with(markdown) && entry.is_regular_file(error)) {
            names.push_back(std::move(name));
        }
    }
    // The oldest first, as the names say when each memo began.
    std::ranges::sort(names);
    return names;
}

vault::result<std::string> QuickPad::read_draft(const std::string& name) {
    const auto folder = drafts();
    if (!folder) return std::unexpected(vault::Error{.kind = vault::ErrorKind::no_folder});
    return vault::read_file_text(vault::ResolvedPath{.root = utf8(*folder), .names = {name}},
                                 m_draft_times);
}

std::expected<void, std::string> QuickPad::write_draft(const std::string& name,
                                                       const std::string& text) {
    const auto folder = drafts();
    if (!folder) return std::unexpected(folder.error());
    // The vault's own atomic write, confined to the drafts folder as a note is to the vault: the
    // draft holds its old text or its new one after any crash, never a torn one.
    const auto written =
        vault::write_atomic(vault::ResolvedPath{.root = utf8(*folder), .names = {name}}, text);
    if (!written) return std::unexpected(vault::to_text(written.error()));
    return {};
}

void QuickPad::remove_draft(const std::string& name) {
    const auto folder = drafts();
    if (!folder) return;
    std::error_code ignored;  // a draft that stays is moved again, never lost
    std::filesystem::remove(*folder / from_utf8(name), ignored);
}

bool QuickPad::check_vault() {
    const auto root = m_vault.root();
    if (!root) {
        return false;
    }
    // Another folder was chosen since the memo's note was written: that note is not the memo's in
    // this one (a note there of the same name is someone else's), and the memo goes on in a note
    // of its own here.
    if (m_memo.note && m_memo.root != *root) {
        m_memo.note.reset();
    }
    return true;
}

std::string QuickPad::answer(bool with_text, bool vault_usable) {
    // Members in the order the commands name them, whatever the JSON object's own order.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (with_text) out["text"] = m_memo.written;
    out["note"] = m_memo.note ? nlohmann::ordered_json(*m_memo.note) : nullptr;
    out["vault"] = vault_usable;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace halmo
