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

// Appends the Markdown files under folder to out, depth first in the order the folder lists
// them, with prefix + "/" before their names. Dot names, names with ':' and links are skipped;
// folders that cannot be read are skipped silently. The folder is a path in UTF-8, as
// vault_root gives it (a std::filesystem::path made from it would read it in the ANSI code page
// on Windows).
void collect_markdown(const std::string& folder, std::string_view prefix,
                      std::vector<VaultEntry>& out);

// The Markdown files of the vault at root, as collect_markdown lists them; dev and ino are the
// identity vault_root found for root. On Linux the listing is kept, with an inotify watch on
// every folder and note it holds, when the vault lies on a local file system and the walk left
// nothing out but for lasting reasons (a folder closed to this user): while the kernel has queued
// no event since and the mount table has not changed, the kept listing answers without a walk.
// Every change made through the file system's calls by any process is queued before the call that
// makes it returns, and a mount or unmount is marked on the table before its call returns, so the
// next listing sees it. A note written through a shared memory mapping changes without an event
// and shows at the next listing after any other change.
void list_vault(const std::string& root, std::uint64_t dev, std::uint64_t ino,
                std::vector<VaultEntry>& out);
// Whether the latest list_vault answered from a kept listing.
[[nodiscard]] bool latest_listing_was_kept();

// Size and time of a file, links followed; nothing for a folder or anything unreadable.
[[nodiscard]] std::optional<FileStat> stat_file(const ResolvedPath& path);

[[nodiscard]] result<std::string> read_file_text(const ResolvedPath& path);
[[nodiscard]] result<std::string> read_file_bytes(const ResolvedPath& path);

// Size and time of whatever the path names, links followed, or the system error.
[[nodiscard]] result<FileStat> file_attributes(const ResolvedPath& path);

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

// Replaces the file with bytes through a temporary sibling, durably: the old content or the new
// one survives a crash, never a torn file. Missing folders are made. A link under the name is
// replaced by the file; its target is not touched. When the file under the name is not the one
// expected, nothing is written and the error is ErrorKind::changed_elsewhere.
[[nodiscard]] result<> write_atomic(const ResolvedPath& path, std::string_view bytes,
                                    WriteExpectation expected = {});

// Moves a file (or a link, itself) to the desktop's freedesktop.org trash, renaming it from the
// folder the confined walk opened (trash.cpp); a missing path or a folder is left alone and counts
// as success. The file is never deleted instead: where no trash can be had, it stays.
[[nodiscard]] result<> recycle_file(const ResolvedPath& path);

}  // namespace halmo::vault
