#include "platform/Files.h"

#include "SystemError.h"
#include "platform/Utf.h"

#include <atomic>
#include <cstdio>
#include <random>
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
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0)
        out.reserve(static_cast<size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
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

} // namespace platform
