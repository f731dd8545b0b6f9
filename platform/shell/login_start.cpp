#include "login_start.hpp"

namespace shell {

LoginStep decide_login_step(const LoginEntry& entry, bool wanted) {
    if (entry.turned_off) {
        // Whether the program is wanted at login or not, it does not start there now, and the
        // mark the desktop's tool left is what lets the user turn it on again in that tool.
        return LoginStep::none;
    }
    if (wanted) {
        return entry.present && entry.current ? LoginStep::none : LoginStep::write;
    }
    return entry.present ? LoginStep::remove : LoginStep::none;
}

}  // namespace shell
