#pragma once
// Which file names a manifest can carry, and how to show the ones it cannot.
#include <string>
#include <string_view>

namespace publish {

// Longest path the launcher takes whole: its UTF-8 converter keeps 4095 bytes.
constexpr std::size_t kMaxPathBytes = 4095;

// Why one path component cannot stand in a manifest path, or empty when it can. Refused:
// "\" (the manifest's separator), "*" (the batch list's separator), control characters
// (C0, DEL, C1) and bytes that are not valid UTF-8; also "", "." and "..".
std::string componentProblem(std::string_view name);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// `utf8` with every character replaced by its simple case folding (as for "A" and "a", "Σ", "ς"
// and "σ"), for finding names that differ only in letter case. Ill-formed input is left as
// it is.
std::string caseFolded(std::string_view utf8);

// The name for a message: valid UTF-8 stays readable, control characters and (in invalid
// UTF-8) bytes from 0x80 up appear as \xNN, "\" as "\\".
std::string printableName(std::string_view bytes);

} // namespace publish
