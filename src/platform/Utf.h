#pragma once
// Text is UTF-8 std::string throughout; these convert where a format or the system wants
// UTF-16 (the settings resource, Windows' file APIs) and between file-system paths and text.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Ill-formed input becomes U+FFFD per bad sequence.
std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);
// Whether `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

} // namespace platform
