#pragma once
// The store's place in a web root: chunk and index names, and which of them a publish still
// has to write.
#include "ChunkIndex.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace store {

// "store/chunks/<first two hex digits>/<64 hex>.zst", relative to the web root.
std::string chunkPath(const Sha256& hash);
// "store/index/<64 hex>.idx".
std::string indexPath(const Sha256& name);

// What a publish writes into the store: each name once, and none that is already there.
// Shared by the publisher's threads.
class ChunkStore {
public:
    explicit ChunkStore(std::filesystem::path webRoot) : root_(std::move(webRoot)) {}

    const std::filesystem::path& root() const { return root_; }
    // True for the one caller that is to write `rel` (a path above): the first to ask in this
    // run, and only when no file holds the name yet. Names are immutable, so one that is there
    // stays.
    bool claim(const std::string& rel);

private:
    std::filesystem::path root_;
    std::mutex mutex_;
    std::set<std::string> claimed_;
};

} // namespace store
