#pragma once
// Every change to the web root is first written under a staging name beside its target and put
// in place only when all of them were written, in the order they were staged; a failure up to
// the last rename puts back what was there before. Until commit() nothing a web server serves
// has changed. Staging may be called from several threads at once, up to commit().
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace publish {

class Staging {
public:
    explicit Staging(std::filesystem::path root) : root_(std::move(root)) {}
    ~Staging() { rollback(); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    static std::filesystem::path stagingName(const std::filesystem::path& target);
    // True for names this class leaves behind when a run is killed.
    static bool isLeftover(const std::string& fileName);

    // Creates the folders of `rel` ("/"-separated) below the root, world-readable; the new ones
    // are removed again by a rollback. Refuses a folder that is a link, wherever it leads.
    bool makeFolders(const std::string& rel, std::string& error);
    // `target` will get the file already written at stagingName(target).
    void add(const std::filesystem::path& target);
    // Writes `data` (mode 0644, flushed to disk unless `flush` is false: commit() flushes the
    // whole file system before any rename anyway) to the staging name of `target` and adds it.
    bool write(const std::filesystem::path& target, const std::string& data, std::string& error,
               bool flush = true);
    // `target` will be removed at its turn.
    void remove(const std::filesystem::path& target);

    // Puts everything in place. On failure what was already swapped is put back, and `error`
    // says what failed.
    bool commit(std::string& error);
    // Removes the staging files and the new folders; nothing to do after a commit.
    void rollback();

private:
    struct Change {
        std::filesystem::path target;
        bool removal = false;
        bool hadOld = false; // the old file was kept under its backup name
    };
    void undo(std::size_t swapped);

    std::filesystem::path root_;
    std::vector<Change> changes_;
    std::vector<std::filesystem::path> newFolders_;
    bool committed_ = false;
    std::mutex mutex_; // guards the lists above while files are staged
};

} // namespace publish
