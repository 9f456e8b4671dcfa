/*
 * Parses the list's stamp and keeps two stamp files, the install stamp and the vouched one. Both
 * are written in the same 8-byte layout through ReplaceFileContents, but read differently: the
 * install stamp tolerates a short file and reports an unreadable one, while the vouched stamp
 * falls back to 0 in either case.
 */
#include "Manifest.h"

#include "engine/FileReplace.h"
#include "engine/RunError.h"
#include "platform/Files.h"
#include "platform/Utf.h"

#include <filesystem>

namespace {

// A stamp as data.dat holds it: little-endian.
std::string stampBytes(int64_t stamp) {
    std::string bytes(8, '\0');
    // The lowest byte goes first whatever the machine's byte order: 0x0102 becomes 02 01 and six
    // zero bytes.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(static_cast<uint64_t>(stamp) >> (8 * i));
    return bytes;
}

} // namespace

int64_t ReadStamp(const char* text) {
    const std::string_view digits(text ? text : "");
    if (const std::optional<int64_t> stamp = ParseStamp(digits))
        return *stamp;
    throw RunError("'0x" + ShownListText(digits) + "' is not a valid integer value");
}

std::string InstallStampPath(const std::string& appDir, const std::string& gamePath) {
    std::string dir = appDir;
    // An empty folder gets no slash, which would turn the relative path into one from the root.
    // "/games/x" with "bin/game.exe" gives "/games/x/bin/data.dat".
    if (!dir.empty() && !dir.ends_with('/'))
        dir += '/';
    const std::string game = LocalPath(gamePath);
    const size_t slash = game.rfind('/');
    return dir + (slash == std::string::npos ? std::string() : game.substr(0, slash + 1)) +
           "data.dat";
}

bool ReadInstallStamp(const std::string& path, int64_t& stamp) {
    // Set before any return, so the caller never sees an old value, even on false.
    stamp = 0;
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(platform::pathFromUtf8(path), error);
    if (!std::filesystem::exists(status))
        return true; // missing (or below a file, where none can be)
    // Something that is no readable file (a folder, say) is refused: guessing a stamp would
    // trigger or skip a full check wrongly.
    if (std::filesystem::is_directory(status))
        return false;
    const std::optional<std::string> bytes = platform::readFile(path);
    if (!bytes)
        return false;
    uint64_t value = 0;
    // The cast to unsigned char stops a byte from 0x80 up from being sign-extended over the higher
    // bytes. A file holding just 02 01 reads as 0x0102; bytes after the eighth are ignored.
    for (size_t i = 0; i < bytes->size() && i < 8; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
    stamp = static_cast<int64_t>(value);
    return true;
}

void WriteInstallStamp(const std::string& path, int64_t stamp) {
    ReplaceFileContents(path, stampBytes(stamp));
}

std::string VouchedStampPath(const std::string& installStampPath) {
    return installStampPath + platform::kOwnNameMark + "signed";
}

int64_t ReadVouchedStamp(const std::string& path) {
    const std::optional<std::string> bytes = platform::readFile(path);
    // A file of another length counts as no stamp at all, since part of one would give a
    // misleading number to compare lists with.
    if (!bytes || bytes->size() != 8)
        return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
    return static_cast<int64_t>(value);
}

void WriteVouchedStamp(const std::string& path, int64_t stamp) {
    ReplaceFileContents(path, stampBytes(stamp));
}
