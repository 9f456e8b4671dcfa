#pragma once
// Whole-file reads and atomic writes (a temporary beside the target renamed over it), and the
// descriptor-level calls beneath the engine's own writers. Paths are UTF-8. A file another program
// holds open reads "File in use by another program" where the system refuses to replace it
// (Windows), apart from "Permission denied".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Marks the names this program gives its own files beside game files: a character no list path
// may hold ("*"; on Windows, which allows no "*" in a name, DEL).
#ifdef _WIN32
inline constexpr char kOwnNameMark = '\x7f';
#else
inline constexpr char kOwnNameMark = '*';
#endif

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

// Descriptors for the writers that stream and the readers that hash. On failure errno says why
// (the C runtime's on Windows) and lastErrorCode() gives the system's number.
enum class OpenFor {
    Read,      // an existing file, read front to back; a folder is refused (EISDIR)
    CreateNew, // a new file; one already there, or a link, is refused (EEXIST)
    Replace,   // created or emptied
    Append,    // created or written at its end
};
// Opens `path` (UTF-8) not inherited by child processes; -1 when it cannot. New files get
// `mode` less the umask.
int openFile(const std::string& path, OpenFor how, int mode = 0666);
// Reads up to `n` bytes, retrying after interruptions: the count, 0 at the end, -1 on failure.
int64_t readSome(int fd, void* buffer, size_t n);
// Writes everything, retrying after interruptions and short writes.
bool writeAll(int fd, std::string_view data);
bool closeFile(int fd);
// The file's length in bytes; -1 when it cannot be read.
int64_t fileSize(int fd);
// Cuts the file to `length` bytes.
bool truncateFile(int fd, int64_t length);
// One write: how many bytes went out (a short write can be fewer than asked), -1 when none did.
int64_t writeSome(int fd, std::string_view data);
// Flushes the file's bytes to the disk.
bool syncFile(int fd);
// The permission bits (07777); -1 when they cannot be read. Windows has no file modes: every
// file reads as 0755 there and setting a mode does nothing.
int fileMode(int fd);
// Sets exactly `mode` (the umask does not apply).
bool setFileMode(int fd, int mode);
// Renames `from` over `to`, replacing a file (or link) there in one step.
bool renameFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
// The system's words for `error`, the errno of a failed call above: on Windows a refusal because
// another program holds the file reads "File in use by another program".
std::string errorText(int error);
// Makes one folder (its parent must exist) with `mode` less the umask.
bool makeFolder(const std::string& path, int mode = 0777);

} // namespace platform
