#include "FileReplace.h"

#include "engine/RunError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "*" is refused in every list path, so no game file can ever take this name.
std::string temporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "*new%x.%x", static_cast<unsigned>(::getpid()),
                  counter.fetch_add(1));
    return path + suffix;
}

[[noreturn]] void cannotCreate(const std::string& path, int error) {
    throw RunError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

} // namespace

void ReplaceFile(const std::string& path, std::string_view bytes, int mode) {
    struct stat old {};
    const bool keepMode = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(path);
        // O_EXCL also refuses a link planted at the temporary's name.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            cannotCreate(path, errno);
    }
    if (fd < 0)
        cannotCreate(path, EEXIST);
    bool written = !keepMode || ::fchmod(fd, old.st_mode & 07777) == 0;
    for (std::string_view rest = bytes; written && !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            rest.remove_prefix(static_cast<size_t>(n));
    }
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temporary.c_str());
        throw RunError("Stream write error");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        cannotCreate(path, error);
    }
}
