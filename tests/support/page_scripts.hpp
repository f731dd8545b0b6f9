// The lines put in front of a script that a test injects into the service's pages.
#pragma once

#include <string_view>

namespace support {

// report(text) posts to the service's log, where the test reads it; sleep(ms) waits.
inline constexpr std::string_view inject_prelude =
    "const report = (text) => fetch('/report', {method: 'POST', body: String(text)});\n"
    "const sleep = (ms) => new Promise((done) => setTimeout(done, ms));\n";

// After inject_prelude, for a page that calls the program's commands: invoke(command, args)
// calls one, and outcome(promise) gives {value} or {error} of its answer, a text either way.
inline constexpr std::string_view invoke_prelude =
    "const invoke = (command, args) => window.halmoDesktop.invoke(command, args);\n"
    "const outcome = (promise) => promise.then((value) => ({value}), (error) => ({error: "
    "String(error)}));\n";

}  // namespace support
