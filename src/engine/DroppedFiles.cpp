#include "DroppedFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deletes the file at the checked list path `path` below the working directory, walking its
// folders without following a link; an empty text when it is gone, else why not.
std::string removeBelow(const std::string& path, const std::vector<struct stat>& kept) {
    const std::string local = LocalPath(path);
    int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each answer closes the folder it stopped in.
    const auto done = [&folder](std::string problem) {
        if (folder >= 0)
            ::close(folder);
        return problem;
    };
    const auto failed = [&](const std::string& why) {
        return done("Old file \"" + ShownListText(path) + "\" not deleted: " + why + ".");
    };
    if (folder < 0)
        return failed(std::strerror(errno));
    size_t start = 0;
    for (;;) {
        const size_t slash = local.find('/', start);
        const std::string name = local.substr(start, slash - start);
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || errno == ENOTDIR ? done(std::string())
                                                       : failed(std::strerror(errno));
        if (slash == std::string::npos) {
            if (S_ISDIR(st.st_mode))
                return failed("it is a folder");
            for (const struct stat& keep : kept)
                if (sameFile(st, keep))
                    return failed("the launcher's own files are never deleted");
            if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
                return failed(std::strerror(errno));
            return done(std::string());
        }
        if (S_ISLNK(st.st_mode))
            // Appended, not "\"" + …: GCC 12 at -O3 warns falsely on that form (-Wrestrict).
            return failed(std::string(1, '"').append(local, 0, slash).append("\" is a link"));
        if (!S_ISDIR(st.st_mode))
            return done(std::string()); // no folder there, so no file below it
        const int next =
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        folder = next;
        if (folder < 0)
            return failed(std::strerror(error));
        start = slash + 1;
    }
}

} // namespace

DroppedFiles::DroppedFiles(const ManifestParts& parts, const std::vector<File>& entries,
                           int64_t folderStamp) {
    std::unordered_set<std::string> listed;
    for (const File& entry : entries)
        listed.insert(SameFileKey(entry.path));
    if (parts.self)
        listed.insert(SameFileKey(parts.self.attribute("path").value()));
    for (Removal& removal : ReadRemovals(parts.stamp)) {
        if (!removal.stamp)
            refused_.push_back("Old file \"" + ShownListText(removal.path) +
                               "\" not deleted: its timestamp is not a stamp.");
        else if (*removal.stamp <= folderStamp || listed.contains(SameFileKey(removal.path)))
            continue;
        else if (!IsSafeEntryPath(removal.path))
            refused_.push_back("Old file \"" + ShownListText(removal.path) +
                               "\" not deleted: it must stay inside the game folder.");
        else
            due_.push_back(std::move(removal.path));
    }
}

std::vector<std::string> DroppedFiles::Remove(const std::vector<std::string>& kept) const {
    std::vector<struct stat> keptFiles;
    for (const std::string& path : kept) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            keptFiles.push_back(st);
    }
    std::vector<std::string> problems = refused_;
    for (const std::string& path : due_)
        if (std::string problem = removeBelow(path, keptFiles); !problem.empty())
            problems.push_back(std::move(problem));
    return problems;
}
