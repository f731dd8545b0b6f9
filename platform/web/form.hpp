// application/x-www-form-urlencoded, as the URL Standard defines it: the text of a query as
// name-value pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parser (bytes in, UTF-8 pairs out; invalid UTF-8 becomes
// U+FFFD) and serializer.
[[nodiscard]] FormPairs form_urlencoded_parse(std::string_view input);
[[nodiscard]] std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace web
