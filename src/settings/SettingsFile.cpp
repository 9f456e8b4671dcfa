#include "SettingsFile.h"

#include "platform/Utf.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ResourceBlock;

namespace {

// The whole file and its mode; false with errno set when it cannot be read.
bool readWhole(const std::string& path, std::string& bytes, mode_t& mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    mode = st.st_mode;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

} // namespace

std::optional<LauncherFile> ReadLauncherFile(const std::string& path, std::string* error) {
    LauncherFile launcher;
    mode_t mode = 0;
    std::error_code ec;
    const bool isDir = std::filesystem::is_directory(platform::pathFromUtf8(path), ec);
    if (isDir || !readWhole(path, launcher.bytes, mode)) {
        *error = "cannot read: " + (isDir ? std::string("is a folder") : std::strerror(errno));
        return std::nullopt;
    }
    launcher.mode = static_cast<std::filesystem::perms>(mode) & std::filesystem::perms::all;
    std::string why;
    if (std::optional<ResourceBlock> block = ResourceBlock::parse(launcher.bytes, &why)) {
        launcher.block = std::move(*block);
        launcher.hasBlock = true;
    } else if (ResourceBlock::stripBlock(launcher.bytes).size() != launcher.bytes.size()) {
        *error = "its resource block is damaged (" + why + ")";
        return std::nullopt;
    }
    return launcher;
}

std::optional<SettingsTexts> LauncherSettings(const LauncherFile& file, std::string* error) {
    if (!file.hasBlock) {
        *error = "not a launcher: it carries no resource block";
        return std::nullopt;
    }
    const std::optional<std::string> stored =
        file.block.find(ResourceBlock::RcData, kSettingsResourceId);
    if (!stored) {
        *error = "holds no settings (configure it with tallowin first)";
        return std::nullopt;
    }
    std::string why;
    std::optional<SettingsTexts> texts = DecodeSettingsResource(*stored, &why);
    if (!texts)
        *error = "the settings are damaged: " + why;
    return texts;
}
