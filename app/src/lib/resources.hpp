// Files compiled into the program (see cmake/embed.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace halmo::res {

extern const unsigned char manifest_json[];
extern const std::size_t manifest_json_size;
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
extern const unsigned char offline_html[];  // per program: the retry address is built in
extern const std::size_t offline_html_size;
extern const unsigned char pad_html[];  // the quick memo's pad (quick_pad.hpp)
extern const std::size_t pad_html_size;

inline std::string_view view(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace halmo::res
