// Starting the program when the user logs in: what the desktop's own entry for it should become.
// Both backends keep such an entry (an autostart file on Linux, a Run value on Windows); each
// reads what it finds into a LoginEntry, asks decide_login_step, and does that one step.
#pragma once

#include <string>

namespace shell {

// What a backend found of the program's entry.
struct LoginEntry {
    bool present = false;
    // It starts this program with the argument asked for, as it stands.
    bool current = false;
    // The user turned it off with the desktop's own tool (an autostart file marked hidden, a
    // start-up entry disabled in Task Manager). That is the user's word, and it outlasts ours.
    bool turned_off = false;
    friend bool operator==(const LoginEntry&, const LoginEntry&) = default;
};

enum class LoginStep {
    none,    // the entry is as it should be, or the user's own choice keeps it as it is
    write,   // write (or write again) the entry that starts the program
    remove,  // remove the entry
};

// The one step that makes the entry agree with `wanted`. An entry the user turned off is never
// turned on again, nor removed: it stays as the user left it.
[[nodiscard]] LoginStep decide_login_step(const LoginEntry& entry, bool wanted);

// How the start at login stands after a backend made its entry agree.
struct LoginStart {
    // Wanted on, but the user turned the entry off: it was left off.
    bool kept_off = false;
    // Where the entry is (a file, a registry value), for telling the user.
    std::string where;
    friend bool operator==(const LoginStart&, const LoginStart&) = default;
};

}  // namespace shell
