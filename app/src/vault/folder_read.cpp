#include "vault/folder_read.hpp"

#include "web/utf8.hpp"

namespace halmo::vault {

UniqueDir read_folder(base::UniqueFd fd) {
    UniqueDir dir(::fdopendir(fd.get()));
    if (dir) (void)fd.release();  // the DIR owns the descriptor now
    return dir;
}

std::string listing_name(std::string_view raw) {
    return web::is_valid_utf8(raw) ? std::string(raw) : web::to_utf8_lossy(raw);
}

}  // namespace halmo::vault
