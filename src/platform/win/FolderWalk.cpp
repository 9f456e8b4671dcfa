/*
 * Walks down a folder tree one name at a time, looking at each entry before stepping into it, so
 * that enter turns links away. look classifies a name inside folder_, enter extends folder_ only
 * when look finds a real folder, and remove deletes under the same prefix.
 */
#include "platform/FolderWalk.h"

#include "SystemError.h"
#include "platform/Utf.h"

#include <cerrno>
#include <windows.h>

namespace platform {

namespace {

std::wstring wide(const std::string& path) {
    return pathFromUtf8(path).native();
}

// Opens the entry itself, a link or junction included, for reading its attributes.
HANDLE openEntry(const std::wstring& path, DWORD flags) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Takes over the handle and closes it on both outcomes, so callers must not use it again.
std::optional<FileId> idOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        return std::nullopt;
    // The two 32-bit halves form one index: high 1 and low 2 give 0x100000002.
    return FileId{info.dwVolumeSerialNumber,
                  (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

} // namespace

std::optional<FileId> fileId(const std::string& path) {
    // Without the reparse flag the open follows a link, so the id is the target's; look passes the
    // flag and gets the entry's own.
    const HANDLE file = openEntry(wide(path), 0);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return idOf(file);
}

FolderWalk::FolderWalk() = default;
FolderWalk::~FolderWalk() = default;

FolderWalk::Entry FolderWalk::look(const std::string& name) const {
    const std::wstring path = wide(folder_ + name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        win::failWithErrno(code);
        return {code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Kind::Missing
                                                                             : Kind::Failed,
                {}};
    }
    // Symbolic links and junctions alike.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {Kind::Link, {}};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return {Kind::Folder, {}};
    const HANDLE file = openEntry(path, FILE_FLAG_OPEN_REPARSE_POINT);
    const std::optional<FileId> id = file == INVALID_HANDLE_VALUE ? std::nullopt : idOf(file);
    if (!id) {
        win::failWithErrno(GetLastError());
        return {};
    }
    return {Kind::File, *id};
}

bool FolderWalk::enter(const std::string& name) {
    const Entry entry = look(name);
    if (entry.kind != Kind::Folder) {
        // For Failed, the errno left by look stands; a link or a file gives ENOTDIR.
        if (entry.kind != Kind::Failed)
            errno = entry.kind == Kind::Missing ? ENOENT : ENOTDIR;
        return false;
    }
    folder_ += name + "\\";
    return true;
}

bool FolderWalk::remove(const std::string& name) const {
    return DeleteFileW(wide(folder_ + name).c_str()) || win::failWithErrno(GetLastError());
}

} // namespace platform
