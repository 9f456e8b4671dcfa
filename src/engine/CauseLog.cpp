#include "CauseLog.h"

#include "platform/Files.h"

#include <algorithm>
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

} // namespace

void CauseLog::append(const std::string& text) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    std::string line = utcNow() + ' ' + text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    // One write: lines of two launchers never mix.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    struct stat st {};
    const bool over = ::fstat(fd, &st) == 0 && st.st_size > bound_;
    ::close(fd);
    if (over)
        trim();
}

void CauseLog::trim() const {
    std::optional<std::string> kept = platform::readFile(path_);
    if (!kept)
        return;
    // Keep the newest half, from the start of a line.
    const size_t half = static_cast<size_t>(bound_ / 2);
    if (kept->size() > half)
        kept->erase(0, kept->size() - half);
    const size_t lineStart = kept->find('\n');
    kept->erase(0, lineStart == std::string::npos ? kept->size() : lineStart + 1);
    platform::writeFileAtomic(path_, *kept);
}
