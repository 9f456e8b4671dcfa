#include "CauseLog.h"

#include "platform/Files.h"
#include "platform/Process.h"

#include <chrono>
#include <cstdio>

namespace {

// "yyyy-MM-ddThh:mm:ssZ", the current time in UTC.
std::string utcNow() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const sys_days day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss clock{now - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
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
    platform::makeFolder(folder.substr(0, folder.rfind('/')), 0700);
    platform::makeFolder(folder, 0700);
    appendTo(fallback_, line);
}

bool CauseLog::appendTo(const std::string& path, const std::string& line) const {
    if (path.empty())
        return false;
    const int fd = platform::openFile(path, platform::OpenFor::Append);
    if (fd < 0)
        return false;
    const int64_t before = platform::fileSize(fd);
    // One write for a line this short: lines of two launchers never mix.
    const bool whole = platform::writeAll(fd, line);
    if (!whole && before >= 0)
        platform::truncateFile(fd, before);
    const bool over = whole && platform::fileSize(fd) > bound_;
    platform::closeFile(fd);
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
