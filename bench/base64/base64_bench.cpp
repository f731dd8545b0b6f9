// Encodes and decodes 50 MB with our codec and with coreutils' base64 on the very same bytes,
// then prints the throughput ratio of each direction (ours / coreutils; above 1 is faster).
//
// coreutils is timed as a whole process reading a file from the page cache and writing to
// /dev/null; ours is timed on bytes already in memory, which is how the vault commands use it.
//
// coreutils streams through one small buffer, so it never touches fresh memory; our functions
// return the whole result in a new string. On a virtual machine the first touch of fresh pages
// can cost more than the coding itself, so ours is measured twice: "ours" with the C library
// told to keep freed memory (the codec's own speed), and "ours-fresh" with that memory handed
// back to the kernel before every iteration (the codec plus the kernel's page faults).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "web/base64.hpp"

namespace {

constexpr std::size_t data_size = 50'000'000;

struct Data {
    std::filesystem::path dir;
    std::string bytes;
    std::string text;
};

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return {};
    }
    std::string content(size, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(size));
    return content;
}

// The same pseudo-random bytes on every run, written where coreutils can read them.
const Data& data() {
    static const Data d = [] {
        Data made;
        std::string dir_template =
            (std::filesystem::temp_directory_path() / "halmo-base64-bench-XXXXXX").string();
        if (mkdtemp(dir_template.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        made.dir = dir_template;
        std::mt19937_64 random(20240601);
        made.bytes.resize(data_size);
        for (std::size_t i = 0; i + 8 <= data_size; i += 8) {
            const std::uint64_t v = random();
            for (std::size_t k = 0; k < 8; ++k) {
                made.bytes[i + k] = static_cast<char>(v >> (8 * k));
            }
        }
        made.text = web::base64_encode(made.bytes);
        write_file(made.dir / "data.bin", made.bytes);
        write_file(made.dir / "data.b64", made.text);
        // Both sides must work on the same bytes and agree on the result, or the ratio means
        // nothing.
        const auto reference = made.dir / "reference.b64";
        const std::string command =
            "base64 -w0 '" + (made.dir / "data.bin").string() + "' > '" + reference.string() + "'";
        if (std::system(command.c_str()) != 0 || read_file(reference) != made.text) {
            std::fprintf(stderr, "coreutils base64 disagrees with ours or cannot be run\n");
            std::exit(1);
        }
        return made;
    }();
    return d;
}

void run_command(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the coreutils command failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

// Returns the freed heap to the kernel outside the timed part, so that the next result lands
// on fresh pages.
void give_back_memory(benchmark::State& state, bool fresh) {
    if (fresh) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
    }
}

void encode_ours(benchmark::State& state, bool fresh) {
    const Data& d = data();
    for (auto _ : state) {
        give_back_memory(state, fresh);
        std::string text = web::base64_encode(d.bytes);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

void encode_coreutils(benchmark::State& state) {
    run_command(state, "base64 -w0 '" + (data().dir / "data.bin").string() + "' > /dev/null");
}

void decode_ours(benchmark::State& state, bool fresh) {
    const Data& d = data();
    for (auto _ : state) {
        give_back_memory(state, fresh);
        auto bytes = web::base64_decode(d.text);
        if (!bytes || bytes->size() != data_size) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

void decode_coreutils(benchmark::State& state) {
    run_command(state, "base64 -d '" + (data().dir / "data.b64").string() + "' > /dev/null");
}

BENCHMARK_CAPTURE(encode_ours, warm, false)
    ->Name("encode/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_ours, fresh, true)
    ->Name("encode/ours-fresh")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(encode_coreutils)->Name("encode/coreutils")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ours, warm, false)
    ->Name("decode/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ours, fresh, true)
    ->Name("decode/ours-fresh")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(decode_coreutils)->Name("decode/coreutils")->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of each pair measured in this same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the output is meant to be pasted into notes and logs.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* op : {"encode", "decode"}) {
            const auto base = m_times.find(std::string(op) + "/coreutils");
            for (const char* variant : {"ours", "ours-fresh"}) {
                const auto ours = m_times.find(std::string(op) + "/" + variant);
                if (ours == m_times.end() || base == m_times.end() || ours->second <= 0) {
                    continue;
                }
                std::printf("%s: %s %.1f ms, coreutils %.1f ms, throughput ratio %.2fx\n", op,
                            variant, ours->second, base->second, base->second / ours->second);
            }
        }
        std::fflush(stdout);
        std::error_code ignored;
        std::filesystem::remove_all(data().dir, ignored);
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    // Keeps freed blocks of any size in the heap (see the top of this file); ours-fresh undoes
    // it with malloc_trim before each of its iterations.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
