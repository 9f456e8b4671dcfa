/*
 * Builds the store's relative paths from digests and picks the one caller that writes each name.
 */
#include "ChunkStore.h"

#include <system_error>

namespace store {

std::string chunkPath(const Sha256& hash) {
    const std::string hex = hexText(hash);
    return "store/chunks/" + hex.substr(0, 2) + "/" + hex + ".zst";
}

std::string indexPath(const Sha256& name) {
    return "store/index/" + hexText(name) + ".idx";
}

bool ChunkStore::claim(const std::string& rel) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!claimed_.insert(rel).second)
            return false;
    }
    // Asked outside the lock, as the name is already taken; symlink_status counts a dangling link
    // as present.
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::symlink_status(root_ / rel, ec));
}

} // namespace store
