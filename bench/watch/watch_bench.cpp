// The vault's watch at scale: 100,000 notes in 10,000 folders (100 areas of 100 folders of 10
// notes, and a text file in each folder that both must pass over).
//
//   time: from watch_vault() to the watch's ready call (every folder watched), against
//   collect_markdown() over the same tree, the walk that vault_list makes when a folder is
//   chosen; both walk a tree that is already in the page cache;
//
//   memory: the heap this process holds while the watch is complete (malloc's bytes in use,
//   every arena and mmapped block counted), against the heap held while the listing's entries
//   are held, each measured from a baseline taken just before in the same run; and, where
//   /proc/slabinfo is readable, the kernel's memory for the watches. (The process's PSS cannot
//   show it: after the warm-up the allocator keeps the pages it was given and reuses them.)
//
// Runs alternate (listing, watch, listing, watch, ...), after one warm-up of each. The tree is
// made in a temporary folder and removed at the end. The last lines are the ratios (ours /
// baseline; lower is better).
//   watch_bench [--runs N] [--areas N] [--folders N] [--notes N]
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vault/files.hpp"
#include "vault/watch.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Shape {
    int runs = 5;
    int areas = 100;
    int folders = 100;  // per area
    int notes = 10;     // per folder
};

void write_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write " + path.string());
    }
    ::close(fd);
}

fs::path make_tree(const fs::path& base, const Shape& shape) {
    const fs::path vault = base / "vault";
    const std::string note(600, 'x');
    for (int area = 0; area < shape.areas; ++area) {
        for (int folder = 0; folder < shape.folders; ++folder) {
            const fs::path dir =
                vault / ("area " + std::to_string(area)) / ("주제 " + std::to_string(folder));
            fs::create_directories(dir);
            write_file(dir / "readme.txt", "not a note");
            for (int n = 0; n < shape.notes; ++n) {
                write_file(dir / ("note-" + std::to_string(n) + ".md"), note);
            }
        }
    }
    return fs::canonical(vault);
}

// The heap this process holds, in KiB: malloc's bytes in use in every arena, mmapped blocks
// included.
long heap_kib() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// The kernel's memory for inotify marks, in KiB, or nothing when slabinfo is not readable
// (it needs root).
std::optional<long> inotify_slab_kib() {
    std::ifstream in("/proc/slabinfo");
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("inotify_inode_mark ")) continue;
        std::istringstream fields(line);
        std::string name;
        long active = 0;
        long total = 0;
        long size = 0;
        fields >> name >> active >> total >> size;
        return active * size / 1024;
    }
    return std::nullopt;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sample {
    double ms = 0;
    long heap_kib = 0;
    std::optional<long> kernel_kib;
};

Sample listing(const fs::path& vault, std::size_t expected) {
    const long before = heap_kib();
    const auto start = Clock::now();
    std::vector<halmo::vault::VaultEntry> entries;
    halmo::vault::collect_markdown(vault, "", entries);
    Sample sample{ms_since(start), heap_kib() - before, std::nullopt};
    if (entries.size() != expected) throw std::runtime_error("the listing misses notes");
    return sample;
}

Sample watch(const fs::path& vault) {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    bool limited = false;
    halmo::vault::WatchSink sink;
    sink.ready = [&] {
        const std::scoped_lock lock(mutex);
        ready = true;
        done.notify_all();
    };
    sink.limit_reached = [&](int) {
        const std::scoped_lock lock(mutex);
        limited = true;
    };
    const long before = heap_kib();
    const auto kernel_before = inotify_slab_kib();
    const auto start = Clock::now();
    auto started = halmo::vault::watch_vault(vault.string(), sink);
    if (!started) throw std::runtime_error("no watch: " + halmo::vault::to_text(started.error()));
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return ready; });
    }
    Sample sample{ms_since(start), heap_kib() - before, std::nullopt};
    if (const auto kernel_after = inotify_slab_kib(); kernel_before && kernel_after) {
        sample.kernel_kib = *kernel_after - *kernel_before;
    }
    if (limited) {
        throw std::runtime_error("the watch reached the limit (fs.inotify.max_user_watches)");
    }
    started->reset();
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Shape parse(int argc, char** argv) {
    Shape shape;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) throw std::runtime_error("bad value for " + key);
        if (key == "--runs")
            shape.runs = value;
        else if (key == "--areas")
            shape.areas = value;
        else if (key == "--folders")
            shape.folders = value;
        else if (key == "--notes")
            shape.notes = value;
        else
            throw std::runtime_error("unknown option " + key);
    }
    return shape;
}

}  // namespace

int main(int argc, char** argv) try {
    const Shape shape = parse(argc, argv);
    std::string pattern = (fs::temp_directory_path() / "halmo-watch-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path base = pattern;
    struct Cleanup {
        fs::path base;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(base, ignored);
        }
    } cleanup{base};

    const fs::path vault = make_tree(base, shape);
    const std::size_t notes = static_cast<std::size_t>(shape.areas) * shape.folders * shape.notes;
    const int folders = shape.areas * shape.folders + shape.areas;
    std::printf("vault: %zu notes in %d folders\n", notes, folders);

    (void)listing(vault, notes);  // warm-up: the tree in the page cache, the allocator primed
    (void)watch(vault);
    std::vector<double> list_ms, watch_ms, list_kib, watch_kib, kernel_kib;
    for (int run = 0; run < shape.runs; ++run) {
        const Sample l = listing(vault, notes);
        const Sample w = watch(vault);
        std::printf("run %d: listing %.1f ms %+ld KiB, watch %.1f ms %+ld KiB", run + 1, l.ms,
                    l.heap_kib, w.ms, w.heap_kib);
        if (w.kernel_kib) std::printf(" (kernel marks %+ld KiB)", *w.kernel_kib);
        std::printf("\n");
        list_ms.push_back(l.ms);
        watch_ms.push_back(w.ms);
        list_kib.push_back(static_cast<double>(std::max(l.heap_kib, 1L)));
        watch_kib.push_back(static_cast<double>(w.heap_kib));
        if (w.kernel_kib) kernel_kib.push_back(static_cast<double>(*w.kernel_kib));
    }
    const double lm = median(list_ms), wm = median(watch_ms);
    const double lk = median(list_kib), wk = median(watch_kib);
    std::printf("watch complete, %d folders: ours %.2f ms, listing %.2f ms, time ratio %.2fx\n",
                folders, wm, lm, wm / lm);
    std::printf("watch memory, %d folders: ours %.0f KiB, listing %.0f KiB, memory ratio %.2fx\n",
                folders, wk, lk, wk / lk);
    if (!kernel_kib.empty()) {
        std::printf("kernel memory of the watches: %.0f KiB (%.0f bytes a folder)\n",
                    median(kernel_kib), median(kernel_kib) * 1024 / folders);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "watch_bench: %s\n", error.what());
    return 1;
}
