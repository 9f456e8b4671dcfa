#pragma once
// A walk down from the working directory that never follows a link: each step looks at one name
// in the folder reached so far. Deleting below the game folder goes this way, so that a link
// planted on the way cannot lead the deletion out of it. Names are UTF-8, one component each.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What tells one file from another under any of its names.
struct FileId {
    uint64_t device = 0;
    uint64_t number = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of the file at `path`, following links; nullopt when there is none.
std::optional<FileId> fileId(const std::string& path);

class FolderWalk {
public:
    enum class Kind { Missing, File, Folder, Link, Failed };
    struct Entry {
        Kind kind = Kind::Failed;
        FileId id; // for a File
    };

    // At the working directory; a walk that could not start answers Failed to everything.
    FolderWalk();
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // What `name` in the current folder is, a link itself and not what it points to. On
    // Failed errno says why.
    Entry look(const std::string& name) const;
    // Moves into the folder `name` (never through a link); false with errno set when it cannot.
    bool enter(const std::string& name);
    // Deletes the file `name` of the current folder; false with errno set when it cannot.
    bool remove(const std::string& name) const;

private:
#ifdef _WIN32
    std::string folder_; // the folders entered so far, each followed by "\\"
#else
    int folder_ = -1;
    int openError_ = 0; // why the working directory could not be opened
#endif
};

} // namespace platform
