// Crash safety of the vault's atomic write, on real folders.
//
// KilledWriters: a child process writes notes of growing size through write_atomic, over and
// over, and is killed with SIGKILL at a random moment, 1,000 times (HALMO_CRASH_KILLS sets
// another count). After every kill each note holds the complete old or the complete new content
// (every content carries its own length and checksum), the listing shows no temporary file, and
// the next write of a note with a leftover temporary removes it.
//
// FullDisk: a 64 KiB tmpfs as the vault. A write that does not fit fails with the system's
// "No space left on device (os error 28)", the old note is intact and no temporary is left.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "vault/files.hpp"
#include "vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
using halmo::vault::ResolvedPath;

// A temporary folder holding a vault and a configuration folder whose vault.json names it.
class VaultFolder {
public:
    VaultFolder() {
        fs::create_directories(vault());
        fs::create_directories(m_top / "config");
        std::ofstream(m_top / "config" / "vault.json")
            << R"({"path":")" << vault().string() << "\"}";
    }
    VaultFolder(const VaultFolder&) = delete;
    VaultFolder& operator=(const VaultFolder&) = delete;

    [[nodiscard]] fs::path vault() const { return m_top / "vault"; }

    [[nodiscard]] halmo::vault::Host host() const {
        const fs::path config = m_top / "config";
        return {[config]() -> std::expected<fs::path, std::string> { return config; }, {}};
    }

    [[nodiscard]] ResolvedPath resolved(std::vector<std::string> names) const {
        return {fs::canonical(vault()).string(), std::move(names)};
    }

private:
    test_support::TempDir m_temp{"halmo-crash"};
    const fs::path& m_top = m_temp.path();
};

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A note that checks itself: "v=<version> n=<body length> sum=<checksum>\n" and a body made
// from the version, so that a torn or mixed content never passes.
std::string note_content(std::uint64_t version, std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + (version * 7 + i) % 26);
    }
    char header[96];
    std::snprintf(header, sizeof header, "v=%llu n=%zu sum=%016llx\n",
                  static_cast<unsigned long long>(version), size,
                  static_cast<unsigned long long>(fnv1a(body)));
    return header + body;
}

// The version of a complete note, or nullopt for anything else.
std::optional<std::uint64_t> note_version(const std::string& content) {
    unsigned long long version = 0;
    std::size_t size = 0;
    if (std::sscanf(content.c_str(), "v=%llu n=%zu", &version, &size) != 2) return std::nullopt;
    if (content != note_content(version, size)) return std::nullopt;
    return version;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".halmo-tmp")) found.push_back(entry.path());
    }
    return found;
}

halmo::vault::Answer call(const halmo::vault::Host& host, std::string_view command,
                          std::string_view args = "{}") {
    std::optional<halmo::vault::Answer> answer;
    // A vault of its own for each call: nothing is remembered from one call to the next.
    halmo::vault::Vault(host).dispatch(
        command, args, [&](halmo::vault::Outcome outcome) { answer = std::move(outcome.answer); });
    if (!answer) return std::unexpected(std::string("no answer"));
    return *answer;
}

// What the writer child tells the parent through shared memory, per note: the version whose
// write has begun and the last one whose write_atomic has returned.
struct Progress {
    std::atomic<std::uint64_t> started[3];
    std::atomic<std::uint64_t> done[3];
};

TEST(CrashSafety, KilledWritersLeaveOldOrNewNotes) {
    // Three notes at three depths, rewritten by a child that is killed at random; after every
    // kill each note is complete and is the version being written or the one written before.
    const VaultFolder folder;
    const std::vector<std::vector<std::string>> notes = {
        {"a.md"}, {"deep", "b.md"}, {"deep", "er", "c.md"}};
    const char* env = std::getenv("HALMO_CRASH_KILLS");
    const int kills = env != nullptr ? std::atoi(env) : 1000;

    void* shared = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* progress = new (shared) Progress{};

    std::mt19937 rng(20261217);
    std::uint64_t seen[3] = {0, 0, 0};  // 0: the note has never been written
    int torn_writes = 0;                // kills that left a temporary behind
    int busy_kills = 0;                 // kills after the writer had finished a write
    int parent_writes = 0;

    for (int round = 1; round <= kills; ++round) {
        // Each round writes bigger notes than the one before, up to 256 KiB, and a longer run
        // goes through the sizes again: the kills, not the notes, grow with it.
        const std::size_t max_size = 512 + static_cast<std::size_t>((round - 1) % 1000 + 1) * 256;
        const std::uint64_t first = static_cast<std::uint64_t>(round) * 1'000'000;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::mt19937 child_rng(static_cast<unsigned>(round));
            for (std::uint64_t version = first;; ++version) {
                const std::size_t i = version % notes.size();
                progress->started[i] = version;
                const auto written = halmo::vault::write_atomic(
                    folder.resolved(notes[i]), note_content(version, child_rng() % max_size));
                if (!written) _exit(3);
                progress->done[i] = version;
            }
        }
        // Mostly early kills, inside the first writes; every fourth round lets the writer run
        // long enough to finish a few notes first.
        const unsigned delay_us = round % 4 == 0 ? rng() % 40000 : rng() % 4000;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;

        bool busy = false;
        for (std::size_t i = 0; i < notes.size(); ++i) busy = busy || progress->done[i] >= first;
        if (busy) ++busy_kills;

        for (std::size_t i = 0; i < notes.size(); ++i) {
            const auto path = folder.resolved(notes[i]).joined();
            const auto content = read_file(path);
            if (!content) {
                ASSERT_EQ(seen[i], 0U) << path << " vanished in round " << round;
                continue;
            }
            const auto version = note_version(*content);
            ASSERT_TRUE(version.has_value())
                << path << " is torn in round " << round << ": " << content->substr(0, 60);
            // Old or new: the version whose write had returned, or the one begun after it.
            ASSERT_GE(*version, seen[i]) << path << " went back in round " << round;
            const std::uint64_t done = progress->done[i];
            const std::uint64_t started = progress->started[i];
            if (started >= first) {
                ASSERT_TRUE(*version == started || *version == std::max(done, seen[i]))
                    << path << " holds " << *version << ", began " << started << ", done " << done;
            } else {
                ASSERT_EQ(*version, seen[i]) << path << " changed with no write begun";
            }
            seen[i] = *version;
        }

        // The listing never shows a temporary, whatever the kill left behind.
        const auto listing = call(folder.host(), "vault_list");
        ASSERT_TRUE(listing.has_value()) << listing.error();
        for (const auto& entry : nlohmann::json::parse(*listing)) {
            const auto path = entry.at("path").get<std::string>();
            ASSERT_TRUE(path == "a.md" || path == "deep/b.md" || path == "deep/er/c.md") << path;
        }

        // A leftover temporary goes with the next write of its note.
        const auto left = temporaries(folder.vault());
        if (!left.empty()) ++torn_writes;
        for (const auto& temp : left) {
            for (std::size_t i = 0; i < notes.size(); ++i) {
                const fs::path target = folder.resolved(notes[i]).joined();
                if (temp.parent_path() != target.parent_path() ||
                    temp.filename() != "." + target.filename().string() + ".halmo-tmp") {
                    continue;
                }
                const std::uint64_t version = first + 999'999;
                ASSERT_TRUE(halmo::vault::write_atomic(folder.resolved(notes[i]),
                                                       note_content(version, 100)));
                ++parent_writes;
                seen[i] = version;
                EXPECT_FALSE(fs::exists(temp)) << temp << " survived the next write";
            }
        }
    }
    ::munmap(shared, sizeof(Progress));
    std::printf(
        "%d kills (%d after at least one finished write): %d left a temporary behind, "
        "each removed by the next write of its note (%d writes)\n",
        kills, busy_kills, torn_writes, parent_writes);
    // A run whose kills never met a write in flight, or never came after a finished one, would
    // show nothing.
    EXPECT_GT(torn_writes, 0);
    EXPECT_GT(busy_kills, 0);
    EXPECT_TRUE(temporaries(folder.vault()).empty());
}

// A small tmpfs at a fresh folder, in a mount namespace of this process's own where the system
// allows one, so that nobody else sees it; unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : m_at(at) {
        fs::create_directories(at);
        if (::unshare(CLONE_NEWNS) == 0) {
            (void)::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        }
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0) {
            m_mounted = true;
        } else {
            m_error = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (m_mounted)
            (void)::umount2(m_at.c_str(), MNT_DETACH);  // the test's end; nothing to tell
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    fs::path m_at;
    bool m_mounted = false;
    std::string m_error;
};

TEST(CrashSafety, FullDiskKeepsTheOldNote) {
    // A note on a 64 KiB tmpfs, then a write four times that size: it fails with the system's
    // text, through write_atomic and through the command, and leaves the old note alone.
    const VaultFolder folder;
    const SmallDisk disk(folder.vault());
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error()
                     << "); needs root or a mount namespace";
    }
    const auto note = folder.resolved({"note.md"});
    const std::string old = note_content(1, 1000);
    ASSERT_TRUE(halmo::vault::write_atomic(note, old));

    const auto written = halmo::vault::write_atomic(note, note_content(2, 256 * 1024));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), halmo::vault::os_error(ENOSPC));
    EXPECT_EQ(read_file(note.joined()), old);
    EXPECT_TRUE(temporaries(folder.vault()).empty());

    const auto answer =
        call(folder.host(), "vault_write_text",
             R"({"path":"note.md","text":")" + std::string(200 * 1024, 'x') + "\"}");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "No space left on device (os error 28)");
    EXPECT_EQ(read_file(note.joined()), old);
    EXPECT_TRUE(temporaries(folder.vault()).empty());

    // And the disk is usable again for a note that fits.
    EXPECT_TRUE(halmo::vault::write_atomic(note, note_content(3, 2000)));
    EXPECT_EQ(note_version(*read_file(note.joined())), 3U);
}

}  // namespace
