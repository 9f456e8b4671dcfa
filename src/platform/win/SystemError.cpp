/*
 * Translates Win32 error codes in two ways: into text for messages and into errno for callers
 * written against the C library. Both switches group the codes by meaning, so a code added to one
 * usually needs a look at the other.
 */
#include "SystemError.h"

#include "platform/Utf.h"

#include <cerrno>
#include <cstring>
#include <windows.h>

namespace platform::win {

std::string errorText(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
        return std::strerror(EACCES);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::strerror(EEXIST);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        // failWithErrno turns these two codes into EACCES; here they get their own words, since
        // "Permission denied" would hide that another program holds the file.
        return "File in use by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::strerror(ENOSPC);
    default:
        break;
    }
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and LocalFree must release it. On failure
    // the length is 0 and the text ends up empty, which selects the numbered fallback.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text(buffer, buffer + length);
    LocalFree(buffer);
    // System messages end in a full stop and a line break, which would break up a longer message.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u'.'))
        text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(code) : utf8FromUtf16(text);
}

bool failWithErrno(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DIRECTORY:
        errno = ENOTDIR;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
        break;
    }
    return false;
}

} // namespace platform::win
