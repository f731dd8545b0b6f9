// The vault's two heavy paths against baselines measured in the same run:
//
//   vault_list over 100,000 notes in 1,000 folders, the whole command (vault.json, root, walk,
//   JSON), against `find <root> -name '*.md' -printf '%P %T@ %s\n'` on the same tree, whose
//   output goes to /dev/null; both walk a tree that is already in the page cache;
//
//   write_atomic of a 1 KB and a 10 MB note (temporary, fsync, rename, fsync of the folder)
//   against open + write + fsync + close of the same bytes over a file of the same size;
//
//   the three commands of the bridge benchmark on its small vault (ten notes, four of them in
//   a folder), whole (vault.json, root, confinement, JSON in and out), against the one file
//   operation each must make at least: stat() of the note's path, open + read + close of it,
//   and the walk of the listing alone. What lies between is what every call checks again.
//
// The tree is made in a temporary folder at the start and removed at the end. The last lines
// are the ratios (ours / baseline, time; lower is better).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vault/files.hpp"
#include "vault/vault.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using halmo::vault::Answer;

constexpr int top_folders = 10;
constexpr int folders_per_top = 100;
constexpr int notes_per_folder = 100;
constexpr int note_count = top_folders * folders_per_top * notes_per_folder;

void write_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write " + path.string());
    }
    ::close(fd);
}

struct Tree {
    fs::path base;
    fs::path vault;
    halmo::vault::Host host;
    fs::path small;  // the bridge benchmark's vault
    halmo::vault::Host small_host;
    // The commands run on a vault kept across calls, as the program keeps one.
    std::shared_ptr<halmo::vault::Vault> commands;
    std::shared_ptr<halmo::vault::Vault> small_commands;
};

// A vault folder with vault.json naming it, in a configuration folder of its own.
halmo::vault::Host choose(const fs::path& base, const fs::path& vault, const char* name) {
    const fs::path config = base / name;
    fs::create_directories(config);
    write_file(config / "vault.json", "{\"path\":\"" + vault.string() + "\"}");
    halmo::vault::Host host;
    host.config_dir = [config]() -> std::expected<fs::path, std::string> { return config; };
    return host;
}

// Ten folders of a hundred folders of a hundred notes, plus a text file in each folder that
// the listing must pass over.
const Tree& tree() {
    static const Tree t = [] {
        Tree made;
        std::string pattern = (fs::temp_directory_path() / "halmo-vault-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        made.base = pattern;
        // Made first, so that its vault.json is some seconds old when it is measured, as a chosen
        // folder's is: the store remembers a read of the file only once it has settled.
        made.small = made.base / "small";
        fs::create_directories(made.small / "일기");
        write_file(made.small / "note.md", "# 메모\n\n벤치마크용 메모.\n");
        for (int i = 0; i < 9; ++i) {
            write_file(made.small / (i < 5 ? "" : "일기") / ("메모 " + std::to_string(i) + ".md"),
                       "# 메모\n\n오늘의 할 일.\n");
        }
        made.small_host = choose(made.base, made.small, "small-config");
        made.vault = made.base / "vault";
        const std::string note(600, 'x');
        for (int top = 0; top < top_folders; ++top) {
            const fs::path top_dir = made.vault / ("area " + std::to_string(top));
            for (int folder = 0; folder < folders_per_top; ++folder) {
                const fs::path dir = top_dir / ("주제 " + std::to_string(folder));
                fs::create_directories(dir);
                write_file(dir / "readme.txt", "not a note");
                for (int n = 0; n < notes_per_folder; ++n) {
                    write_file(dir / ("note-" + std::to_string(n) + ".md"), note);
                }
            }
        }
        made.host = choose(made.base, made.vault, "config");
        made.commands = std::make_shared<halmo::vault::Vault>(made.host);
        made.small_commands = std::make_shared<halmo::vault::Vault>(made.small_host);
        return made;
    }();
    return t;
}

Answer run_command(const char* command) {
    std::optional<Answer> got;
    tree().commands->dispatch(command, "{}",
                              [&](halmo::vault::Outcome a) { got = std::move(a.answer); });
    return got.value_or(std::unexpected(std::string("no answer")));
}

void list_ours(benchmark::State& state) {
    const auto first = run_command("vault_list");
    if (!first) return state.SkipWithError(first.error().c_str());
    std::size_t entries = 0;
    for (std::size_t at = first->find("{\"path\""); at != std::string::npos;
         at = first->find("{\"path\"", at + 1)) {
        ++entries;
    }
    if (entries != note_count) return state.SkipWithError("the listing misses notes");
    for (auto _ : state) {
        auto answer = run_command("vault_list");
        benchmark::DoNotOptimize(answer);
    }
}

void list_find(benchmark::State& state) {
    const std::string root = tree().vault.string();
    const char* argv[] = {"find",    root.c_str(),   "-name", "*.md",
                          "-printf", "%P %T@ %s\\n", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        // posix_spawnp's argv is not const-qualified, but the strings are not changed.
        if (::posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            state.SkipWithError("cannot start find");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void write_ours(benchmark::State& state) {
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'n');
    const halmo::vault::ResolvedPath path{(tree().base / "writes").string(), {"ours.md"}};
    fs::create_directories(path.root);
    for (auto _ : state) {
        if (auto written = halmo::vault::write_atomic(path, bytes); !written) {
            state.SkipWithError(halmo::vault::to_text(written.error()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void write_plain(benchmark::State& state) {
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'n');
    const fs::path dir = tree().base / "writes";
    fs::create_directories(dir);
    const fs::path path = dir / "plain.md";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0) {
            state.SkipWithError("plain write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// One command on the small vault, as the bridge runs it.
void command_ours(benchmark::State& state, const char* command, const char* args) {
    std::optional<Answer> got;
    const auto run = [&] {
        tree().small_commands->dispatch(
            command, args, [&](halmo::vault::Outcome a) { got = std::move(a.answer); });
    };
    run();
    if (!got || !*got) return state.SkipWithError(got ? got->error().c_str() : "no answer");
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(got);
    }
}

void stat_bare(benchmark::State& state) {
    const std::string path = (tree().small / "note.md").string();
    for (auto _ : state) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return state.SkipWithError("stat failed");
        benchmark::DoNotOptimize(info);
    }
}

void read_bare(benchmark::State& state) {
    const std::string path = (tree().small / "note.md").string();
    for (auto _ : state) {
        char buffer[256];
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return state.SkipWithError("open failed");
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        benchmark::DoNotOptimize(got);
    }
}

void list_bare(benchmark::State& state) {
    const std::string root = tree().small.string();
    for (auto _ : state) {
        std::vector<halmo::vault::VaultEntry> entries;
        halmo::vault::collect_markdown(root, "", entries);
        benchmark::DoNotOptimize(entries);
    }
}

BENCHMARK_CAPTURE(command_ours, stat, "vault_stat", R"({"path":"note.md"})")
    ->Name("small/vault_stat")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(stat_bare)->Name("small/stat")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(command_ours, read, "vault_read_text", R"({"path":"note.md"})")
    ->Name("small/vault_read_text")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(read_bare)->Name("small/read")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(command_ours, list, "vault_list", "{}")
    ->Name("small/vault_list")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(list_bare)->Name("small/walk")->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(list_ours)->Name("list/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(list_find)->Name("list/find")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(write_ours)
    ->Name("write/ours")
    ->Arg(1024)
    ->Arg(10 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(write_plain)
    ->Name("write/plain")
    ->Arg(1024)
    ->Arg(10 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of each pair measured in this same run: the median of
// the repetitions when there are several, else the single result.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            // In milliseconds, whatever unit the benchmark reports in.
            const double ms =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_median[name] = ms;
            } else if (run.run_type == Run::RT_Iteration) {
                m_single[name] = ms;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        pair("vault_list of 100000 notes", "list/ours/", "list/find/", "find", "aim 1.5x");
        pair("write_atomic 1 KB", "write/ours/1024", "write/plain/1024", "write+fsync", "");
        pair("write_atomic 10 MB", "write/ours/10485760", "write/plain/10485760", "write+fsync",
             "");
        pair("bridge command vault_stat", "small/vault_stat/", "small/stat/", "stat", "");
        pair("bridge command vault_read_text", "small/vault_read_text/", "small/read/",
             "open+read+close", "");
        pair("bridge command vault_list", "small/vault_list/", "small/walk/", "its walk", "");
        std::fflush(stdout);
        std::error_code ignored;
        fs::remove_all(tree().base, ignored);
    }

private:
    std::optional<double> time_of(const std::string& name) const {
        if (const auto m = m_median.find(name); m != m_median.end()) return m->second;
        if (const auto s = m_single.find(name); s != m_single.end()) return s->second;
        return std::nullopt;
    }

    void pair(const char* what, const std::string& ours, const std::string& base,
              const char* base_name, const char* aim) const {
        const auto a = time_of(ours);
        const auto b = time_of(base);
        if (!a || !b || *b <= 0) return;
        // Times in milliseconds, to four significant digits (a command on the small vault takes
        // some microseconds).
        std::printf("%s: ours %.4g ms, %s %.4g ms, time ratio %.2fx%s%s\n", what, *a, base_name, *b,
                    *a / *b, *aim != '\0' ? ", " : "", aim);
    }

    std::map<std::string, double> m_median;
    std::map<std::string, double> m_single;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    (void)tree();  // made before the first measurement, not inside it
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
