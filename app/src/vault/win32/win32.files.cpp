// The vault's file operations on Windows: the listing from the directory records, reads and
// writes on handles opened relative to the checked folders, and the shell's Recycle Bin.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <memory>

#include "base/win32/win32.file.hpp"
#include "vault/files.hpp"
#include "vault/texts.hpp"
#include "vault/vault.hpp"
#include "vault/win32/win32.vault.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {

namespace {

using base::win32::open_beneath;
using base::win32::to_utf8;
using base::win32::to_wide;
using base::win32::UniqueHandle;

// 1970-01-01 00:00 UTC as a Windows file time.
constexpr std::int64_t unix_epoch = 116444736000000000;

struct FindClose {
    void operator()(HANDLE find) const { (void)::FindClose(find); }
};

std::uint64_t to_u64(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

FileStat to_file_stat(const base::win32::Attributes& attributes) {
    return FileStat{unix_millis(attributes.last_write.QuadPart),
                    static_cast<std::uint64_t>(attributes.size.QuadPart)};
}

void collect_in(const std::wstring& folder, std::string_view prefix, std::vector<VaultEntry>& out) {
    WIN32_FIND_DATAW record{};
    HANDLE first = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &record,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (first == INVALID_HANDLE_VALUE) return;
    const std::unique_ptr<void, FindClose> find(first);
    std::string relative;
    // FindNextFileW reports no failed entry that it could step over, so a failure ends the
    // folder like its end does; the walk thus always finishes.
    do {
        std::string name;
        const Listed listed = listed_as(record, name);
        if (listed == Listed::no) continue;
        relative.assign(prefix);
        if (!relative.empty()) relative += '/';
        relative += name;
        if (listed == Listed::folder) {
            collect_in(folder + L"\\" + record.cFileName, relative, out);
            continue;
        }
        // Size and time come from the record; no file is opened.
        out.push_back(VaultEntry{
            relative,
            unix_millis(static_cast<std::int64_t>(to_u64(record.ftLastWriteTime.dwHighDateTime,
                                                         record.ftLastWriteTime.dwLowDateTime))),
            to_u64(record.nFileSizeHigh, record.nFileSizeLow)});
    } while (::FindNextFileW(find.get(), &record) != 0);
}

result<std::string> read_whole(const ResolvedPath& path) {
    auto walked = open_confined(path, LastName::follow);
    if (!walked) return std::unexpected(std::move(walked.error()));
    // A path that ends at a folder (through a link to it) is no file to read.
    if (walked->name == L".") return std::unexpected(win32_error(ERROR_ACCESS_DENIED));
    // The reparse point is not followed: the walk followed any link already, so a link here was
    // planted since.
    const auto file = open_beneath(walked->folder.get(), walked->name, GENERIC_READ, FILE_OPEN,
                                   FILE_NON_DIRECTORY_FILE);
    if (!file) return std::unexpected(win32_error(file.error()));
    auto bytes = base::win32::read_to_end(file->get());
    if (!bytes) return std::unexpected(win32_error(bytes.error()));
    return std::move(*bytes);
}

// The Win32 form of an extended-length path, for the shell's calls, which do not take the
// \\?\ prefix: \\?\C:\x gives C:\x and \\?\UNC\server\share\x gives \\server\share\x.
std::wstring without_prefix(const std::wstring& path) {
    if (path.starts_with(LR"(\\?\UNC\)")) return L"\\" + path.substr(7);
    if (path.starts_with(LR"(\\?\)")) return path.substr(4);
    return path;
}

// Whether a Win32 path opens the entry that the handle holds, a link itself rather than its
// target, as the shell's file operations take the last name of a path.
result<bool> opens_entry(const std::wstring& win32_path, HANDLE entry) {
    const UniqueHandle named(::CreateFileW(
        win32_path.c_str(), FILE_READ_ATTRIBUTES, base::win32::share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!named) return std::unexpected(last_win32_error());
    const auto named_id = base::win32::file_id(named.get());
    if (!named_id) return std::unexpected(win32_error(named_id.error()));
    const auto entry_id = base::win32::file_id(entry);
    if (!entry_id) return std::unexpected(win32_error(entry_id.error()));
    return *named_id == *entry_id;
}

}  // namespace

Listed listed_as(const WIN32_FIND_DATAW& record, std::string& name) {
    // A link is judged by the record itself: the reparse tag of a reparse point stands in
    // dwReserved0.
    if ((record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(record.dwReserved0)) {
        return Listed::no;
    }
    name = to_utf8(record.cFileName);
    const bool is_folder = (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_vault_name(name, is_folder)) return Listed::no;
    return is_folder ? Listed::folder : Listed::note;
}

std::uint64_t unix_millis(std::int64_t file_time) {
    if (file_time < unix_epoch) return 0;
    const std::int64_t since = file_time - unix_epoch;
    return static_cast<std::uint64_t>(since / 10'000'000 * 1000 + since % 10'000'000 / 10'000);
}

void collect_markdown(const std::string& folder, std::string_view prefix,
                      std::vector<VaultEntry>& out) {
    collect_in(to_wide(folder), prefix, out);
}

void Vault::list(const std::string& root, std::vector<VaultEntry>& out) {
    collect_markdown(root, "", out);
}

result<std::optional<FileStat>> stat_file(const ResolvedPath& path, FreshTimes&) {
    const auto walked = open_confined(path, LastName::follow);
    if (!walked) {
        // Only a path that leads out of the vault is an error; any other failure means there is
        // no file to tell of.
        if (walked.error().kind == ErrorKind::outside) return std::unexpected(walked.error());
        return std::nullopt;
    }
    if (!walked->entry) return std::nullopt;
    const auto attributes = base::win32::attributes_of(walked->entry.get());
    if (!attributes || attributes->is_directory() || attributes->is_link()) return std::nullopt;
    return to_file_stat(*attributes);
}

result<std::string> read_file_text(const ResolvedPath& path, FreshTimes&) {
    auto bytes = read_whole(path);
    if (bytes && !web::is_valid_utf8(*bytes)) return fail(ErrorKind::invalid_utf8);
    return bytes;
}

result<std::string> read_file_bytes(const ResolvedPath& path, FreshTimes&) {
    return read_whole(path);
}

result<FileStat> write_atomic(const ResolvedPath& path, std::string_view bytes,
                              WriteExpectation expected) {
    FreshTimes nothing_remembered;
    return write_atomic(path, bytes, expected, nothing_remembered);
}

result<FileStat> write_atomic(const ResolvedPath& path, std::string_view bytes,
                              WriteExpectation expected, FreshTimes&, WriteAnswer answer) {
    const auto walked = open_confined(path, LastName::itself, /*create_folders=*/true);
    if (!walked) return std::unexpected(walked.error());
    const std::wstring& name = walked->name;
    if (name.empty() || name == L".") return fail(ErrorKind::not_allowed);
    // The file under the name as a stat sees it (links followed), from the folder the gate
    // opened: nothing for a folder or anything that cannot be opened.
    const auto current = [&]() -> std::optional<FileStat> {
        const auto entry = open_beneath(walked->folder.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                        0, base::win32::Reparse::follow);
        if (!entry) return std::nullopt;
        const auto attributes = base::win32::attributes_of(entry->get());
        if (!attributes || attributes->is_directory() || attributes->is_link()) {
            return std::nullopt;
        }
        return to_file_stat(*attributes);
    };
    if (expected.kind == WriteExpectation::Kind::nothing) {
        // Nothing at all under the name, as on Linux, where the rename itself refuses to replace
        // anything: a folder or a link there is something too. Unlike the Linux form, the look
        // and the rename are two steps here: a writer in between is not seen.
        const auto entry =
            open_beneath(walked->folder.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
        if (entry || entry.error() != ERROR_FILE_NOT_FOUND) {
            return fail(ErrorKind::changed_elsewhere);
        }
    } else if (expected.kind == WriteExpectation::Kind::mtime) {
        // One look just before the replace, two steps as well.
        const auto found = current();
        if (!found || found->mtime != expected.mtime) return fail(ErrorKind::changed_elsewhere);
    }
    if (auto replaced = base::win32::replace_file_at(walked->folder.get(), name,
                                                     L"." + name + L".halmo-tmp", bytes);
        !replaced) {
        return std::unexpected(win32_error(replaced.error()));
    }
    // The note written, looked at in the folder written to: the path is not looked up again.
    const auto written = current();
    if (!written && answer == WriteAnswer::time) return std::unexpected(last_win32_error());
    return written.value_or(FileStat{});
}

// The shell's Recycle Bin takes a Win32 path, not a handle, so the path handed over must name
// exactly the entry the gate checked:
//
//   - the folders of the path are pinned (pin_folders), so none of them can be renamed or swapped
//     for a junction between the checks below and the shell's move;
//   - a path that Win32 parsing would rewrite is refused with its own text: a name ending in a dot
//     or a space (note.md., a folder a.), or one that parsing reads otherwise on this system (a
//     device name on older Windows). Renaming such a note to a plain name first was the other way;
//     it is not taken, because the note would then reach the Recycle Bin, and come back from it,
//     under a name the user never gave it, and because a folder of the path cannot be renamed for
//     one note at all; the refusal says what to do instead;
//   - what the Win32 path opens must be the very entry checked, by its file ID.
//
// Between that last look and the shell's own open, only the note's own name can still change
// hands: a program that renames the note away and puts another entry under its name in that
// moment has it recycled instead. That entry is in the checked folder of the vault, under the name
// the page gave, and goes to the Recycle Bin, whence it can be restored.
result<> recycle_file(const ResolvedPath& path) {
    const auto walked = open_confined(path, LastName::itself);
    if (!walked) {
        // A folder of the path that now leads out of the vault is reported; any other failure
        // means there is no file to remove.
        if (walked.error().kind == ErrorKind::outside) return std::unexpected(walked.error());
        return {};
    }
    // The entry itself, a link not followed: the one that is to reach the Recycle Bin.
    const auto entry =
        open_beneath(walked->folder.get(), walked->name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!entry) return {};
    // Only a file goes, or a link whose target is a file: the attributes are the target's.
    const auto target = open_beneath(walked->folder.get(), walked->name, FILE_READ_ATTRIBUTES,
                                     FILE_OPEN, 0, base::win32::Reparse::follow);
    if (!target) return {};
    const auto attributes = base::win32::attributes_of(target->get());
    if (!attributes || attributes->is_directory()) return {};

    // The names as the page gave them, and below, the path as the system now gives it: the
    // second alone would do on Windows, but Wine's final paths drop a name's trailing dot.
    if (!is_plain_win32_path(without_prefix(to_wide(path.joined())))) {
        return fail(ErrorKind::facility, std::string(texts::recycle_odd_name));
    }
    const auto pinned = pin_folders(path, walked->folder.get());
    if (!pinned) {
        if (pinned.error().kind == ErrorKind::changed_elsewhere) {
            return fail(ErrorKind::facility, std::string(texts::recycle_changed));
        }
        return std::unexpected(pinned.error());
    }
    const std::wstring from_path = without_prefix(pinned->path) + L"\\" + walked->name;
    if (!is_plain_win32_path(from_path) || base::win32::full_path(from_path) != from_path) {
        return fail(ErrorKind::facility, std::string(texts::recycle_odd_name));
    }
    const auto same = opens_entry(from_path, entry->get());
    if (!same) return std::unexpected(same.error());
    if (!*same) return fail(ErrorKind::facility, std::string(texts::recycle_changed));

    // The list of paths ends with two NULs: one ends the path, one the list.
    std::wstring from = from_path;
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // Silently, with undo. Where the note cannot be recycled (a volume without a Recycle Bin, a
    // note too large for it) the shell would delete it for good: it asks the user first, and a
    // "no" is reported as cancelled.
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI |
                       FOF_NOCONFIRMMKDIR | FOF_WANTNUKEWARNING;
    if (const int code = ::SHFileOperationW(&operation); code != 0) {
        return fail(ErrorKind::facility,
                    fill(texts::recycle_failed, {{"code", std::to_string(code)}}));
    }
    if (operation.fAnyOperationsAborted)
        return fail(ErrorKind::facility, std::string(texts::recycle_aborted));
    return {};
}

}  // namespace halmo::vault
