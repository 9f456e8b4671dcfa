#include "Utf.h"

namespace platform {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    // Linux paths are bytes; ours are UTF-8 by convention.
    return std::filesystem::path(std::string(utf8));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    return path.native();
}

} // namespace platform
