#include "Manifest.h"

#include "engine/FileReplace.h"
#include "engine/RunError.h"
#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stamp as data.dat holds it: little-endian.
std::string stampBytes(int64_t stamp) {
    std::string bytes(8, '\0');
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
    if (!dir.empty() && !dir.ends_with('/'))
        dir += '/';
    const std::string game = LocalPath(gamePath);
    const size_t slash = game.rfind('/');
    return dir + (slash == std::string::npos ? std::string() : game.substr(0, slash + 1)) +
           "data.dat";
}

bool ReadInstallStamp(const std::string& path, int64_t& stamp) {
    stamp = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return true; // missing (or below a file, where none can be)
    // Something that is no readable file (a folder, say) is refused: guessing a stamp would
    // trigger or skip a full check wrongly.
    if (S_ISDIR(st.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    uint64_t value = 0;
    for (size_t i = 0; i < got; ++i)
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    stamp = static_cast<int64_t>(value);
    return true;
}

void WriteInstallStamp(const std::string& path, int64_t stamp) {
    ReplaceFile(path, stampBytes(stamp));
}

std::string VouchedStampPath(const std::string& installStampPath) {
    return installStampPath + "*signed";
}

int64_t ReadVouchedStamp(const std::string& path) {
    const std::optional<std::string> bytes = platform::readFile(path);
    if (!bytes || bytes->size() != 8)
        return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
    return static_cast<int64_t>(value);
}

void WriteVouchedStamp(const std::string& path, int64_t stamp) {
    ReplaceFile(path, stampBytes(stamp));
}
