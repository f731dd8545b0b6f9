// What every stage of the program's start shares: the texts and status of a failed start, and the
// one way a start-up message is said.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace halmo {

inline constexpr std::string_view startup_failure = "할모를 시작하지 못했습니다";
inline constexpr int startup_failure_status = 1;

// Says one line on standard error: a failed or limited start, or what could not be applied.
// Standard output belongs to the smoke-test line alone. Inline, so that the first stage and the
// window module each have it without one defining what the other does.
inline void complain(std::string_view line) {
    std::string text(line);
    text += '\n';
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    // Windows' C library buffers standard error when it is a file, and a line said while the
    // program runs on must reach the caller now, not when the program ends.
    (void)std::fflush(stderr);
}

}  // namespace halmo
