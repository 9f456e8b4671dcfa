/*
 * Decides which files named for removal in a list's stamp element are due for deletion, and
 * deletes them later. The constructor only sorts the removals into due and refused ones and
 * touches no file, so it can run before the downloads, while the work list is still filled. Remove
 * then walks to each due path one folder at a time and returns the refusals together with the
 * deletions that failed, as texts for the log.
 */
#include "DroppedFiles.h"

#include "platform/Files.h"
#include "platform/FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace {

using platform::FolderWalk;

// Deletes the file at the checked list path `path` below the working directory, walking its
// folders without following a link; an empty text when it is gone, else why not.
std::string removeBelow(const std::string& path, const std::vector<platform::FileId>& kept) {
    const std::string local = LocalPath(path);
    const auto failed = [&](const std::string& why) {
        return "Old file \"" + ShownListText(path) + "\" not deleted: " + why + ".";
    };
    FolderWalk walk;
    size_t start = 0;
    for (;;) {
        const size_t slash = local.find('/', start);
        // On the last part `slash` is npos and the count runs past the end, which substr cuts to
        // the rest: "data/old.pak" gives "data", then "old.pak".
        const std::string name = local.substr(start, slash - start);
        const FolderWalk::Entry entry = walk.look(name);
        if (entry.kind == FolderWalk::Kind::Missing)
            return std::string();
        if (entry.kind == FolderWalk::Kind::Failed)
            return failed(platform::errorText(errno));
        if (slash == std::string::npos) {
            if (entry.kind == FolderWalk::Kind::Folder)
                return failed("it is a folder");
            // Compared by file id, not by name, so another spelling of a kept path is still
            // caught.
            if (std::find(kept.begin(), kept.end(), entry.id) != kept.end())
                return failed("the launcher's own files are never deleted");
            // A file that vanished since the look counts as deleted.
            if (!walk.remove(name) && errno != ENOENT)
                return failed(platform::errorText(errno));
            return std::string();
        }
        if (entry.kind == FolderWalk::Kind::Link)
            // Appended, not "\"" + …: GCC 12 at -O3 warns falsely on that form (-Wrestrict).
            return failed(std::string(1, '"').append(local, 0, slash).append("\" is a link"));
        if (entry.kind != FolderWalk::Kind::Folder)
            return std::string(); // no folder there, so no file below it
        if (!walk.enter(name))
            return failed(platform::errorText(errno));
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
    // A removal at or below the folder's stamp was due in an earlier run: with folder stamp 5, one
    // stamped 5 is skipped and one stamped 6 goes on. A path the list still carries is skipped
    // too, before its safety is judged.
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
    std::vector<platform::FileId> keptFiles;
    // A kept path that yields no id is left out of the comparison.
    for (const std::string& path : kept)
        if (const std::optional<platform::FileId> id = platform::fileId(path))
            keptFiles.push_back(*id);
    std::vector<std::string> problems = refused_;
    for (const std::string& path : due_)
        if (std::string problem = removeBelow(path, keptFiles); !problem.empty())
            problems.push_back(std::move(problem));
    return problems;
}
