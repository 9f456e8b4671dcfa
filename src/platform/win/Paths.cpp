#include "platform/Utf.h"

namespace platform {

// Windows' paths are UTF-16: the narrow constructor would go through the ANSI code page.
std::filesystem::path pathFromUtf8(std::string_view utf8) {
    const std::u16string wide = utf16FromUtf8(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

} // namespace platform
