// Events for the pages: the part of the page script that listens for them.
#pragma once

#include <string_view>

namespace shell {

// A JavaScript function expression that the bridge script calls once, with the functions it
// took before any page script ran and the URL of the events request, and that returns
// { addEventListener, removeEventListener } for the page global.
[[nodiscard]] std::string_view events_script();

}  // namespace shell
