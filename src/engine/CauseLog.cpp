#include "CauseLog.h"

#include "platform/Files.h"
#include "platform/Process.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "yyyy-MM-ddThh:mm:ssZ", the current time in UTC.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[64] = {};
    if (!::gmtime_r(&now, &parts) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return std::string();
    return text;
}

// One line whatever the text holds: a server's words must not forge lines or steer a terminal
// that shows the file.
std::string oneLine(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string line;
    line.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\n' || ch == '\r')
            line += ' ';
        else if (byte < 0x20 || byte == 0x7f)
            line += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
        else
            line += ch;
    }
    return line;
}

} // namespace

std::string CauseLog::FallbackPath() {
    const std::string state = platform::userStateFolder();
    return state.empty() ? std::string() : state + "/quellmarch/quellmarch.log";
}

void CauseLog::append(const std::string& text) const {
    const std::string line = utcNow() + ' ' + oneLine(text) + '\n';
    if (appendTo(path_, line) || fallback_.empty() || fallback_ == path_)
        return;
    // Only the folders of our own name are made.
    const std::string folder = fallback_.substr(0, fallback_.rfind('/'));
    ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    appendTo(fallback_, line);
}

bool CauseLog::appendTo(const std::string& path, const std::string& line) const {
    if (path.empty())
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    // One write: lines of two launchers never mix.
    const ssize_t written = ::write(fd, line.data(), line.size());
    const bool whole = written == static_cast<ssize_t>(line.size());
    if (!whole && written > 0 && sized) {
        [[maybe_unused]] const int taken = ::ftruncate(fd, before.st_size);
    }
    struct stat after {};
    const bool over = whole && ::fstat(fd, &after) == 0 && after.st_size > bound_;
    ::close(fd);
    if (over)
        trim(path);
    return whole;
}

void CauseLog::trim(const std::string& path) const {
    std::optional<std::string> kept = platform::readFile(path);
    if (!kept)
        return;
    // Keep the newest half, from the start of a line.
    const size_t half = static_cast<size_t>(bound_ / 2);
    if (kept->size() > half)
        kept->erase(0, kept->size() - half);
    const size_t lineStart = kept->find('\n');
    kept->erase(0, lineStart == std::string::npos ? kept->size() : lineStart + 1);
    platform::writeFileAtomic(path, *kept);
}
