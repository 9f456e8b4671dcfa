/*
 * Reads, writes, replaces and removes files through the Windows API and the C runtime, widening
 * UTF-8 paths for each call. The whole-file functions work on Windows handles and report through
 * an error string. The others leave their reason in errno, and errorText also looks at the
 * thread's last Windows error to tell a held file from a plain refusal. writeFileAtomic and
 * renameFile both ask fileInUse when a replacement is denied.
 */
#include "platform/Files.h"

#include "SystemError.h"
#include "platform/Utf.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>
#include <windows.h>

namespace platform {

namespace {

bool fail(std::string* error, DWORD code) {
    if (error)
        *error = win::errorText(code);
    return false;
}

std::wstring wide(const std::string& path) {
    return pathFromUtf8(path).native();
}

// The name stays in the target's folder, so the later move is a rename on one volume. Seed and
// process id tell processes apart, the counter tells calls apart: its low 16 bits run from 0000 to
// ffff, then start again.
std::string temporaryName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08lx%04x", seed ^ GetCurrentProcessId(),
                  counter.fetch_add(1) & 0xffff);
    return target + suffix;
}

bool writeAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB. After a short write the loop continues from where it
        // ended.
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr))
            return false;
        data.remove_prefix(written);
    }
    return true;
}

} // namespace

std::optional<std::string> readFile(const std::string& path, std::string* error) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(error, GetLastError());
        return std::nullopt;
    }
    std::string out;
    LARGE_INTEGER size{};
    // The size only saves reallocations; reading goes on until a read yields nothing, so a file
    // that grows or shrinks meanwhile is still read to its end.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0)
        out.reserve(static_cast<size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            // Taken before CloseHandle, which may overwrite the last error.
            const DWORD code = GetLastError();
            CloseHandle(file);
            fail(error, code);
            return std::nullopt;
        }
        if (got == 0)
            break;
        out.append(buffer, got);
    }
    CloseHandle(file);
    return out;
}

// Windows has no file modes: `mode` does not apply.
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error, int) {
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses a name that exists, so no other file is overwritten; only that refusal
    // leads to another name, up to 100 tries.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporaryName(path);
        file = CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return fail(error, GetLastError());
    }
    if (file == INVALID_HANDLE_VALUE)
        return fail(error, ERROR_FILE_EXISTS);

    DWORD code = 0;
    // Flushed before the rename, so the target's name does not come to stand for data still in the
    // cache.
    if (!writeAll(file, data) || !FlushFileBuffers(file))
        code = GetLastError();
    if (!CloseHandle(file) && code == 0)
        code = GetLastError();
    if (code == 0 && !MoveFileExW(wide(temporary).c_str(), wide(path).c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = GetLastError();
        // Replacing a file another program holds open is refused as access denied.
        if (code == ERROR_ACCESS_DENIED && fileInUse(path))
            code = ERROR_SHARING_VIOLATION;
    }
    if (code != 0) {
        DeleteFileW(wide(temporary).c_str());
        return fail(error, code);
    }
    return true;
}

// A missing file, or one refused for its permissions, counts as not in use, as only the two
// sharing codes give true.
bool fileInUse(const std::string& path) {
    // Write and delete access with every sharing allowed conflicts only with a handle that
    // denies them, a running program's image among them.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

int openFile(const std::string& path, OpenFor how, int) {
    // Indexed by the numeric value of OpenFor, so the entries must keep the order of its
    // enumerators.
    static constexpr int kFlags[] = {_O_RDONLY, _O_WRONLY | _O_CREAT | _O_EXCL,
                                     _O_WRONLY | _O_CREAT | _O_TRUNC,
                                     _O_WRONLY | _O_CREAT | _O_APPEND};
    const std::wstring name = wide(path);
    const int fd = _wopen(name.c_str(), kFlags[static_cast<int>(how)] | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0 && how == OpenFor::Read && errno == EACCES) {
        // A folder cannot be opened as a file: say so as Linux does.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    return fd;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : unsigned(data.size());
        const int n = _write(fd, data.data(), chunk);
        if (n < 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// One call may return fewer bytes than asked; 0 means the end of the file and -1 an error. The cap
// keeps the count within _read's int result.
int64_t readSome(int fd, void* buffer, size_t n) {
    return _read(fd, buffer, n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n));
}

int64_t writeSome(int fd, std::string_view data) {
    const unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : unsigned(data.size());
    return _write(fd, data.data(), chunk);
}

bool closeFile(int fd) {
    return _close(fd) == 0;
}

int64_t fileSize(int fd) {
    struct _stat64 info {};
    return _fstat64(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool truncateFile(int fd, int64_t length) {
    return _chsize_s(fd, length) == 0;
}

bool syncFile(int fd) {
    return _commit(fd) == 0;
}

// There is no mode to read, so an open descriptor gives a fixed 0755 and only a failed query gives
// -1.
int fileMode(int fd) {
    struct _stat64 info {};
    return _fstat64(fd, &info) == 0 ? 0755 : -1;
}

bool setFileMode(int, int) {
    return true;
}

bool renameFile(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD code = GetLastError();
    // Replacing a file another program holds open is refused as access denied.
    if (code == ERROR_ACCESS_DENIED && fileInUse(to))
        code = ERROR_SHARING_VIOLATION;
    // fileInUse made system calls of its own, so the code is put back for errorText to find.
    SetLastError(code);
    return win::failWithErrno(code);
}

bool removeFile(const std::string& path) {
    return DeleteFileW(wide(path).c_str()) || win::failWithErrno(GetLastError());
}

// Must be called right after the failure and on the same thread: the last error is per thread, and
// the next system call can replace it.
std::string errorText(int error) {
    // The failed call left its own code behind; errno alone cannot tell a held file.
    const DWORD code = GetLastError();
    if (error == EACCES && (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION))
        return win::errorText(code);
    return std::strerror(error);
}

// Makes only the last folder of the path: a missing parent or an existing folder is a failure.
bool makeFolder(const std::string& path, int) {
    return CreateDirectoryW(wide(path).c_str(), nullptr) || win::failWithErrno(GetLastError());
}

} // namespace platform
