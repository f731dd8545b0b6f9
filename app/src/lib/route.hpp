// The in-app route of a link of the program's own scheme. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halmo {

// The route of a halmo link on the service at base (halmo://new, halmo://note/<id>,
// halmo://share?..., halmo://auth?code=...; any other kind is the home route), or nullopt when
// the link is unusable.
[[nodiscard]] std::optional<std::string> route_for_link(std::string_view link,
                                                        std::string_view base);

// Whether the link is a sign-in return (halmo://auth, in any of the forms route_for_link takes),
// whatever its code.
[[nodiscard]] bool is_sign_in_return(std::string_view link);

}  // namespace halmo
