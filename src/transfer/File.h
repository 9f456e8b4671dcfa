#pragma once
// One manifest entry as the engine works with it, the digest text form, and local hashing.
// Manifest paths keep their backslashes here: they go to the server that way and turn into
// "/" only where the file system is touched (FsPath).
#include "platform/MessageBox.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Digest = std::array<uint8_t, 16>;
using StrongDigest = std::array<uint8_t, 32>;

// An entry larger than this is fetched by its own GET; this size or smaller goes into a batch.
inline constexpr int64_t kSingleRequestLimit = 0x900000;
// A batch is sent as soon as the sum of its entries' sizes is larger than this.
inline constexpr int64_t kBatchLimit = 0x1200000;
// Reserved size: the entry needs no transfer (or is the end entry).
inline constexpr int64_t kNoTransfer = -1;
// The list gives no decoded length for an entry.
inline constexpr int64_t kUnknownLength = -1;

struct File {
    bool critical = false;
    bool once = false;
    std::string path; // UTF-8
    Digest hash{};
    int64_t size = 0;
    // Optional attributes of newer lists; older launchers ignore them.
    std::optional<StrongDigest> sha256; // SHA-256 of the decoded file
    int64_t length = kUnknownLength;    // decoded size in bytes
    bool exec = false;                  // carries execute bits

    File() = default;
    // `digestText` is converted by ParseDigest; text that is not a digest leaves `hash` zero
    // (the manifest reader refuses such entries before they are used).
    File(bool critical, bool once, std::string path, std::string_view digestText, int64_t size);

    // The entry that closes the work list: empty path, size -1.
    static File End();
    bool isEnd() const { return size == kNoTransfer && path.empty(); }
};

// Exactly 32 hexadecimal digits in either case, high half of each byte first.
bool ParseDigest(std::string_view text, Digest& out);
// 32 lower-case hexadecimal digits.
std::string DigestToText(const Digest& digest);
// Exactly 64 hexadecimal digits in either case.
bool ParseStrongDigest(std::string_view text, StrongDigest& out);
// A decoded length: 1 to 18 decimal digits, nothing else.
bool ParseLength(std::string_view text, int64_t& out);

// MD5 of a file on disk. When the file cannot be opened, shows a box (text: the path, caption:
// the error number) on `boxes` and returns false. A read error part-way ends the digest there
// (true).
bool HashFile(const std::string& path, Digest& result, platform::MessageSink& boxes);

// Unless its owner may run it already, adds execute bits for every class that may read the
// open file `fd` (its mode was made under the umask). False when they could not be set.
bool MarkExecutable(int fd);
// The same for the file at `path`, links followed.
bool MarkExecutable(const std::string& path);

// The manifest path as the file system sees it: backslashes become "/".
std::string LocalPath(const std::string& manifestPath);
// The same, for open() (file names are UTF-8 bytes).
std::string FsPath(const std::string& manifestPath);
// A regular file exists at the manifest path (links followed); a folder there does not count.
bool FileExists(const std::string& manifestPath);

// Whether a manifest path stays inside the game folder and fits the batch list: relative, no
// drive letter, no empty, "." or ".." component under either separator, no "*", no NUL or
// other control characters.
bool IsSafeEntryPath(const std::string& path);
