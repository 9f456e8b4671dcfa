#pragma once
// Files a release dropped, which the list names inside its stamp element ("removed", with the
// stamp of the first list without the file). They accumulate from list to list, so a folder
// that skipped releases still learns of every file it may hold: a folder whose stamp is older
// than a removal's may still have that file, a newer one has lost it already, or got it back
// from its player, and keeps it.
#include "transfer/File.h"
#include "transfer/ManifestReader.h"

#include <cstdint>
#include <string>
#include <vector>

class DroppedFiles {
public:
    // The removals due for a folder at `folderStamp`; a name the list also gives to one of its
    // `entries` or to its launcher (`parts.self`) is never due (in a folder that ignores
    // letter case it is that file).
    DroppedFiles(const ManifestParts& parts, const std::vector<File>& entries, int64_t folderStamp);

    // Deletes them below the working directory, the game folder: a path that could leave it,
    // a link on the way, a folder, or a file that is one of `kept` (the launcher, data.dat, the
    // log; matched as the same file, whatever its name) is refused; a file already gone is
    // fine. Returns one line for each file refused or not deleted.
    std::vector<std::string> Remove(const std::vector<std::string>& kept) const;

private:
    std::vector<std::string> due_;
    std::vector<std::string> refused_;
};
