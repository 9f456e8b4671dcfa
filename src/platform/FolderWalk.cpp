/*
 * Walks down a folder tree by descriptor: enter() swaps the held folder for one of its children,
 * and look() and remove() resolve a name against that folder, so renaming a folder above does not
 * redirect them. If the working directory could not be opened, its saved errno is put back on
 * every call.
 */
#include "FolderWalk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<FileId> fileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// folder_ is declared before openError_, so the open has run by the time errno is copied.
FolderWalk::FolderWalk()
    : folder_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), openError_(errno) {}

FolderWalk::~FolderWalk() {
    if (folder_ >= 0)
        ::close(folder_);
}

FolderWalk::Entry FolderWalk::look(const std::string& name) const {
    struct stat st {};
    if (folder_ < 0) {
        errno = openError_;
        return {};
    }
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Failed, {}};
    if (S_ISLNK(st.st_mode))
        return {Kind::Link, {}};
    if (S_ISDIR(st.st_mode))
        return {Kind::Folder, {}};
    // Whatever is neither link nor folder counts as a File, devices and sockets included.
    return {Kind::File, {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

bool FolderWalk::enter(const std::string& name) {
    if (folder_ < 0) {
        errno = openError_;
        return false;
    }
    const int next =
        ::openat(folder_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
        return false;
    ::close(folder_);
    folder_ = next;
    return true;
}

bool FolderWalk::remove(const std::string& name) const {
    if (folder_ < 0) {
        errno = openError_;
        return false;
    }
    // With flags of 0 unlinkat refuses folders, and deletes a link itself, not its target.
    return ::unlinkat(folder_, name.c_str(), 0) == 0;
}

} // namespace platform
