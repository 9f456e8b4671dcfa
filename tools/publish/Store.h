#pragma once
// The publisher's side of the content store: each file's chunks and index written into the web
// root (under staging names, put in place with the list), and pruning what no file uses.
#include "store/ChunkCodec.h"
#include "store/ChunkStore.h"

#include <filesystem>
#include <set>
#include <string>

namespace publish {

class Staging;

// Cuts `source` into chunks and stages those the store lacks, compressed, and the file's index;
// `indexName` gets the index's name (64 hex digits). Without `staging` (a dry run) only the name
// is worked out.
// `length` is the file's length as it was hashed: a file that changed since is refused.
bool storeFile(const std::filesystem::path& source, std::int64_t length, store::ChunkStore& chunks,
               Staging* staging, store::ChunkCompressor& compressor, std::string& indexName,
               std::string& error);

// Removes the indexes below `root`'s store that `kept` (64 hex digits each) does not name and the
// chunks none of the kept indexes uses. Nothing is removed when a kept index cannot be read.
// The count of files removed, or -1 with `error` set.
int pruneStore(const std::filesystem::path& root, const std::set<std::string>& kept,
               std::string& error);

} // namespace publish
