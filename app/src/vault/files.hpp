// The vault's file operations: listing, stat, read, atomic write and trash.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/confine.hpp"
#include "vault/errors.hpp"
#include "vault/fresh_times.hpp"

namespace halmo::vault {

struct FileStat {
    std::uint64_t mtime = 0;  // whole milliseconds since 1970-01-01 UTC
    std::uint64_t size = 0;
};

struct VaultEntry {
    std::string path;  // relative to the vault root, names joined by "/"
    std::uint64_t mtime = 0;
    std::uint64_t size = 0;
};

// Milliseconds since 1970, truncated; 0 for any time before 1970.
[[nodiscard]] std::uint64_t unix_millis(const timespec& time);

// Whether the name ends in ".md" once lower-cased.
[[nodiscard]] bool is_markdown_name(std::string_view name);

// Whether an entry of a folder takes part in the vault, by its name: no dot names (which cover
// "." and "..", hidden files and folders, and the temporaries of writes), no ':' (a stream on
// Windows), and for files the Markdown names only. The listing and the watch both judge by it.
[[nodiscard]] bool is_vault_name(std::string_view name, bool is_folder);

// Appends the Markdown files under folder to out, depth first in the order the folder lists
// them, with prefix + "/" before their names. Names that is_vault_name refuses and links are
// skipped; folders that cannot be read are skipped silently. The folder is a path in UTF-8, as
// vault_root gives it (a std::filesystem::path made from it would read it in the ANSI code page
// on Windows).
void collect_markdown(const std::string& folder, std::string_view prefix,
                      std::vector<VaultEntry>& out);

// The file operations take the path as Vault::resolve gave it and pass it through the gate
// (open_confined) once; the times they hand out or write are noted in handed_out.

// Size and time of a file, links followed; nothing for a folder or anything unreadable. Fails
// only for a path that leads out of the vault.
[[nodiscard]] result<std::optional<FileStat>> stat_file(const ResolvedPath& path,
                                                        FreshTimes& handed_out);

[[nodiscard]] result<std::string> read_file_text(const ResolvedPath& path, FreshTimes& handed_out);
[[nodiscard]] result<std::string> read_file_bytes(const ResolvedPath& path, FreshTimes& handed_out);

// What a write insists on replacing: whatever is there (the default), nothing at all, or the file
// whose modification time the page last read (whole milliseconds, as FileStat gives it). A time
// that the vault handed out while a further write could still have given the note the same time
// is judged by the content read or written under it (fresh_times.hpp).
struct WriteExpectation {
    enum class Kind { anything, nothing, mtime };
    Kind kind = Kind::anything;
    std::uint64_t mtime = 0;

    bool operator==(const WriteExpectation&) const = default;
};

// What a write tells the page of the note it wrote: nothing, or its time (vault_write_text's
// answer), which then counts as handed out.
enum class WriteAnswer { nothing, time };

// Replaces the file with bytes through a temporary sibling, durably: the old content or the new
// one survives a crash, never a torn file. Missing folders are made. A link under the name is
// replaced by the file; its target is not touched. When the file under the name is not the one
// expected, nothing is written and the error is ErrorKind::changed_elsewhere. Gives the size and
// time of the note written, looked at in the folder the write went to.
[[nodiscard]] result<FileStat> write_atomic(const ResolvedPath& path, std::string_view bytes,
                                            WriteExpectation expected, FreshTimes& handed_out,
                                            WriteAnswer answer = WriteAnswer::nothing);
// The same with nothing handed out remembered, for a writer that keeps no Vault.
[[nodiscard]] result<FileStat> write_atomic(const ResolvedPath& path, std::string_view bytes,
                                            WriteExpectation expected = {});

// Moves a file (or a link, itself) to the desktop's trash, renaming it from the folder the gate
// opened (trash.cpp; the Recycle Bin on Windows); a missing path or a folder is left alone and
// counts as success. The file is never deleted instead: where no trash can be had, it stays.
[[nodiscard]] result<> recycle_file(const ResolvedPath& path);

}  // namespace halmo::vault
