/*
 * Replaces a file so that its old content stays whole until the new content is complete. The bytes
 * go to a new file in the same folder, are synced and closed, and only then does a rename put them
 * at the path. A failure after the temporary exists removes it before RunError is thrown.
 */
#include "FileReplace.h"

#include "engine/RunError.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Utf.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {

// The mark is refused in every list path, so no game file can ever take this name.
std::string temporaryName(const std::string& path) {
    // The process id keeps two processes apart and the counter two calls within one: the third
    // call in process 0x1a2b ends in "new1a2b.2".
    static std::atomic<unsigned> counter{0};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%cnew%x.%x", platform::kOwnNameMark,
                  static_cast<unsigned>(platform::processId()), counter.fetch_add(1));
    return path + suffix;
}

[[noreturn]] void cannotCreate(const std::string& path, int error) {
    throw RunError("Cannot create file \"" + path + "\". " + platform::errorText(error));
}

} // namespace

void ReplaceFileContents(const std::string& path, std::string_view bytes, int mode) {
    std::error_code error;
    // Looks at a link itself, not its target, so the target's mode is never copied to the new
    // file.
    const std::filesystem::file_status old =
        std::filesystem::symlink_status(platform::pathFromUtf8(path), error);
    const bool keepMode = std::filesystem::is_regular_file(old);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(path);
        // A new file only: that also refuses a link planted at the temporary's name.
        fd = platform::openFile(temporary, platform::OpenFor::CreateNew, mode);
        // Only a name already taken is worth another try, since the next one differs.
        if (fd < 0 && errno != EEXIST)
            cannotCreate(path, errno);
    }
    if (fd < 0)
        cannotCreate(path, EEXIST);
    bool written =
        !keepMode || platform::setFileMode(
                         fd, static_cast<int>(old.permissions() & std::filesystem::perms::mask));
    written = written && platform::writeAll(fd, bytes);
    // Sync and close stand left of the && so that they run even after a failed write; otherwise
    // the descriptor would leak.
    written = platform::syncFile(fd) && written;
    written = platform::closeFile(fd) && written;
    if (!written) {
        platform::removeFile(temporary);
        throw RunError("Stream write error");
    }
    if (!platform::renameFile(temporary, path)) {
        // Saved first, because removing the temporary may change errno.
        const int code = errno;
        platform::removeFile(temporary);
        cannotCreate(path, code);
    }
}
