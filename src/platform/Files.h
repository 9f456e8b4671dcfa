#pragma once
// Whole-file reads and atomic writes (a temporary beside the target renamed over it). Paths
// are UTF-8. A file another program holds open reads "File in use by another program" where the
// system refuses to replace it (Windows), apart from "Permission denied".
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes; nullopt (and the system's reason in `error`) when it cannot be read.
std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr);
// Writes `data` to a temporary beside `path`, flushes it and renames it over `path`; the
// existing file's mode is kept (new files get 0644 less the umask, or `mode` when given;
// Windows has no modes). Nothing is left behind on failure.
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr,
                     int mode = -1);

// Whether another program holds `path` open so that it cannot be replaced now (Windows'
// sharing rules; never on Linux, where the rename replaces it anyway).
bool fileInUse(const std::string& path);

} // namespace platform
