// The main of every fuzz target. libFuzzer is not available for the compilers the project builds
// with, so each target is an ordinary program around LLVMFuzzerTestOneInput:
//   fuzz_<name>                     one input from standard input
//   fuzz_<name> FILE|FOLDER...      every file named, and every regular file in every folder
//                                   named (in name order), each as one input
// afl-fuzz runs it with one file per execution (@@); CTest runs it over the seed corpus, so that
// every seed and every regression input is replayed by every ordinary build, asan included.
// A failed check inside a target aborts, which is what afl-fuzz counts as a crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run_one(const std::string& bytes) {
    // A copy in a buffer of exactly its size, so that a read past the end is seen by ASan.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    (void)LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::string read_all(std::FILE* file) {
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::string bytes = read_all(file);
    std::fclose(file);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        run_one(read_all(stdin));
        return 0;
    }
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (!std::filesystem::is_directory(arg)) {
            run_one(read_file(arg));
            ++count;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(arg)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            run_one(read_file(file));
            ++count;
        }
    }
    if (argc > 2 || std::filesystem::is_directory(argv[1])) {
        std::printf("ran %zu inputs with no finding\n", count);
    }
    // A corpus folder that lost its files would make the replay pass while testing nothing.
    return count > 0 ? 0 : 1;
}
