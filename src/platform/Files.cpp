/*
 * Implements the file calls on POSIX descriptors and paths. Whole-file helpers open, use and close
 * their own descriptor and can report a failure as text; the small wrappers work on a descriptor
 * the caller owns and leave the reason in errno. writeFileAtomic builds a complete temporary file
 * beside the target, then renames it into place, so a reader finds the old content or the new.
 */
#include "Files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Takes the code as a value, so callers can save errno before cleanup calls change it. The false
// result lets them report and return in one statement.
bool fail(std::string* error, int code) {
    if (error)
        *error = std::strerror(code);
    return false;
}

// Adds a dot and 12 hex digits: eight from the seed mixed with the process id, four from a counter
// that returns to 0000 after 65536 names. The name stays in the target's folder because rename
// cannot cross file systems.
std::string temporaryName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%04x", seed ^ static_cast<unsigned>(::getpid()),
                  counter.fetch_add(1) & 0xffff);
    return target + suffix;
}

} // namespace

std::optional<std::string> readFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errno);
        return std::nullopt;
    }
    std::string out;
    struct stat info {};
    // The size is only a hint for the reserve. Files under /proc report 0, and the loop below
    // reads until the end either way.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        out.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, as close may overwrite errno.
            const int code = errno;
            ::close(fd);
            fail(error, code);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error, int mode) {
    // A link is followed: its target is replaced, the link stays.
    std::string target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved) {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = ::stat(target.c_str(), &info) == 0;

    std::string temporary;
    int fd = -1;
    // O_EXCL refuses a name already taken, so nobody's file is overwritten; another name is then
    // tried, up to 100 times. Other errors end the attempt at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(target);
        // 0644 less the umask, applied by the system.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return fail(error, errno);
    }
    if (fd < 0)
        return fail(error, EEXIST);

    // From here the first error is kept in code and the later steps are skipped, except close. An
    // existing file's permission bits carry over to its replacement; mode counts only for a new
    // file, and a negative one keeps what open gave.
    int code = 0;
    if (exists && ::fchmod(fd, info.st_mode & 07777) != 0)
        code = errno;
    else if (!exists && mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        code = errno;
    if (code == 0 && !writeAll(fd, data))
        code = errno;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        code = errno;
    if (code != 0) {
        ::unlink(temporary.c_str());
        return fail(error, code);
    }
    return true;
}

bool fileInUse(const std::string&) {
    return false;
}

int openFile(const std::string& path, OpenFor how, int mode) {
    // Indexed by the value of OpenFor, so the rows must keep the order of its enumerators.
    static constexpr int kFlags[] = {O_RDONLY, O_WRONLY | O_CREAT | O_EXCL,
                                     O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND};
    const int fd =
        ::open(path.c_str(), kFlags[static_cast<int>(how)] | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 || how != OpenFor::Read)
        return fd;
    // A folder opens for reading here; it holds no bytes to read.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // When fstat fails, info is still all zero, so the folder test is false and errno is
        // taken.
        const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    // Read once, front to back: the kernel may read further ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// A write may take only part of the data: if 3 of 10 bytes go out, the loop continues with the
// other 7. On false, errno holds the reason and some bytes may already be written.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Only an interrupted read is repeated. The result may be less than n, 0 at the end of the file,
// or -1 on an error.
int64_t readSome(int fd, void* buffer, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// A single write: a short count or an interruption is passed on to the caller.
int64_t writeSome(int fd, std::string_view data) {
    return ::write(fd, data.data(), data.size());
}

bool closeFile(int fd) {
    return ::close(fd) == 0;
}

int64_t fileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool truncateFile(int fd, int64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool syncFile(int fd) {
    return ::fsync(fd) == 0;
}

int fileMode(int fd) {
    struct stat info {};
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755 gives
    // 0755.
    return ::fstat(fd, &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

bool setFileMode(int fd, int mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

// An existing file at the new name is replaced in one step.
bool renameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Creates the last folder of the path only. A missing parent or an existing folder gives false,
// and the umask reduces mode.
bool makeFolder(const std::string& path, int mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

} // namespace platform
