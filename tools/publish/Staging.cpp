/*
 * Collects changes to a folder tree and applies them as one step that can be taken back. New
 * content waits under a staging name beside its target, so putting it in place is a rename within
 * one folder. commit() works through the list in order, keeping each old file under a backup name
 * until every change has succeeded; a failure hands over to undo(), which ends in rollback(). The
 * mutex covers the lists while threads stage, but commit(), undo() and rollback() take no lock, so
 * staging must be over by then.
 */
#include "Staging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace publish {

namespace {

constexpr const char* kStagingSuffix = ".qmnew";
constexpr const char* kBackupSuffix = ".qmold";

fs::path backupName(const fs::path& target) {
    return fs::path(target.string() + kBackupSuffix);
}

// Reads errno, so call it before anything else can overwrite the failed call's value.
std::string failure(const char* what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// lstat makes a dangling link count as present, so it is backed up like a file.
bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

fs::path Staging::stagingName(const fs::path& target) {
    return fs::path(target.string() + kStagingSuffix);
}

bool Staging::isLeftover(const std::string& fileName) {
    for (const std::string suffix : {kStagingSuffix, kBackupSuffix}) {
        if (!fileName.ends_with(suffix))
            continue;
        // With the suffix cut off, "a.bz2.qmnew" leaves "a.bz2" and counts, while
        // "notes.txt.qmnew" leaves a name that matches nothing here. The length test asks for at
        // least one character before the extension.
        const std::string name = fileName.substr(0, fileName.size() - suffix.size());
        for (const char* extension : {".bz2", ".zst", ".idx"})
            if (name.size() > 4 && name.ends_with(extension))
                return true;
        for (const char* own : {"files.xml", "files.xml.sig", "download.php"})
            if (name == own)
                return true;
    }
    return false;
}

bool Staging::makeFolders(const std::string& rel, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fs::path dir = root_;
    std::size_t start = 0;
    // Only parts followed by a slash become folders: "a/b/c.bz2" makes a and a/b, and the file
    // name is left alone.
    for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos;
         start = slash + 1) {
        dir /= rel.substr(start, slash - start);
        // The umask can narrow mkdir's mode, hence the chmod. Only folders created here are
        // recorded, parents before children, so a rollback never touches one that already existed.
        if (::mkdir(dir.c_str(), 0755) == 0) {
            ::chmod(dir.c_str(), 0755);
            newFolders_.push_back(dir);
            continue;
        }
        if (errno != EEXIST) {
            error = failure("cannot create folder", dir);
            return false;
        }
        // A link would take the files written below it out of the web root (and nginx does
        // not follow it there anyway).
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            error = dir.string() + " is a link, not a folder";
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            // lstat does not set errno on success, so it is set by hand for failure() to report.
            errno = ENOTDIR;
            error = failure("cannot create folder", dir);
            return false;
        }
    }
    return true;
}

void Staging::add(const fs::path& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back({target, false, false});
}

bool Staging::write(const fs::path& target, const std::string& data, std::string& error,
                    bool flush) {
    // A leftover from a killed run would make O_EXCL fail, so it is unlinked first. O_EXCL then
    // guarantees a fresh file, not one reached through an existing link.
    const fs::path staged = stagingName(target);
    ::unlink(staged.c_str());
    const int fd =
        ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failure("cannot create", staged);
        return false;
    }
    ::fchmod(fd, 0644);
    const char* p = data.data();
    std::size_t left = data.size();
    bool ok = true;
    // write() may take only part of the data, so the loop advances by what was accepted and
    // retries after a signal. Empty data skips the loop and stages an empty file.
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        p += ok ? n : 0;
        left -= ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && (!flush || ::fsync(fd) == 0);
    if (!ok)
        error = failure("cannot write", staged);
    // close() can still report a failed write; an earlier error keeps its own message.
    if (::close(fd) != 0 && ok) {
        error = failure("cannot write", staged);
        ok = false;
    }
    if (!ok) {
        ::unlink(staged.c_str());
        return false;
    }
    // Listed only once complete, so commit() never meets a partial file from here. The lock is
    // taken inside add(), which lets threads write in parallel.
    add(target);
    return true;
}

void Staging::remove(const fs::path& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back({target, true, false});
}

bool Staging::commit(std::string& error) {
    // The new files reach the disk before any name points at them.
    if (const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        Change& c = changes_[i];
        const fs::path backup = backupName(c.target);
        if (present(c.target)) {
            // A hard link keeps the old file while the new one takes its name in one step;
            // where the file system has none, the old file moves aside for a moment.
            ::unlink(backup.c_str());
            // A removal may fall back to rename after any link error, since its target is to
            // vanish anyway; a replacement does so only where hard links are unsupported.
            const bool kept = ::link(c.target.c_str(), backup.c_str()) == 0 ||
                              ((c.removal || errno == EPERM || errno == EOPNOTSUPP) &&
                               ::rename(c.target.c_str(), backup.c_str()) == 0);
            if (!kept) {
                error = failure("cannot keep the old", c.target);
                // Change i has not been touched yet, so only those before it are undone.
                undo(i);
                return false;
            }
            c.hadOld = true;
        }
        // ENOENT is success for a removal: the rename fallback above has already moved the file
        // away.
        const bool done = c.removal
                              ? ::unlink(c.target.c_str()) == 0 || errno == ENOENT
                              : ::rename(stagingName(c.target).c_str(), c.target.c_str()) == 0;
        if (!done) {
            error = failure(c.removal ? "cannot remove" : "cannot put in place", c.target);
            // Change i may already have its backup, so it is included in the undo.
            undo(i + 1);
            return false;
        }
    }
    // Backups go only after the last swap, because undo() needs them until then.
    for (const Change& c : changes_)
        if (c.hadOld)
            ::unlink(backupName(c.target).c_str());
    committed_ = true;
    return true;
}

// Takes back the first `swapped` changes, newest first: 3 handles indexes 2, 1 and 0. A target
// with a backup gets it back, and a newly added one is unlinked.
void Staging::undo(std::size_t swapped) {
    for (std::size_t i = swapped; i-- > 0;) {
        const Change& c = changes_[i];
        if (c.hadOld) {
            // Both names may still be links to one file, which rename leaves alone.
            ::rename(backupName(c.target).c_str(), c.target.c_str());
            ::unlink(backupName(c.target).c_str());
        } else if (!c.removal)
            ::unlink(c.target.c_str());
    }
    rollback();
}

// Clearing both lists makes a second call harmless, such as the destructor's after a failed
// commit. Folders go in reverse order so children leave before parents, and rmdir spares one that
// is not empty.
void Staging::rollback() {
    if (committed_)
        return;
    for (const Change& c : changes_)
        if (!c.removal)
            ::unlink(stagingName(c.target).c_str());
    changes_.clear();
    for (auto it = newFolders_.rbegin(); it != newFolders_.rend(); ++it)
        ::rmdir(it->c_str());
    newFolders_.clear();
}

} // namespace publish
