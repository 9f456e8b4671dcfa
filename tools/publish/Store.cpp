/*
 * Writes game files into a content store as compressed chunks plus an index listing them, and
 * clears out what is no longer referenced. Chunks and indexes are both named by the SHA-256 of
 * their uncompressed or serialized bytes, so equal content shares one name and is staged once.
 * storeFile() only stages, leaving the files invisible until the Staging object commits, whereas
 * pruneStore() deletes straight away and cannot be rolled back.
 */
#include "Store.h"

#include "Staging.h"

#include "platform/Files.h"
#include "store/ChunkIndex.h"
#include "store/Chunker.h"

#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace publish {

namespace {

// Thousands of small files: one flush of the file system at commit, not one per file.
bool stage(Staging& staging, const fs::path& root, const std::string& rel, const std::string& data,
           std::string& error) {
    return staging.makeFolders(rel, error) && staging.write(root / rel, data, error, false);
}

// A name the store gives its own files: 64 lower-case hex digits and `extension`.
bool isStoreName(const std::string& name, const std::string& extension) {
    // The length is checked first, so the first 64 characters are exactly the digits: an index
    // name has 64 + 4 = 68. Upper-case digits are ruled out separately.
    return name.size() == 64 + extension.size() && name.ends_with(extension) &&
           store::parseHex(name.substr(0, 64)) && name.find_first_of("ABCDEF") == std::string::npos;
}

} // namespace

bool storeFile(const fs::path& source, std::int64_t length, store::ChunkStore& chunks,
               Staging* staging, store::ChunkCompressor& compressor, std::string& indexName,
               std::string& error) {
    store::ChunkIndex index;
    const bool cut = store::chunkFile(
        source.string(),
        [&](std::string_view plain) {
            // The hash is taken before compression, so a chunk's name does not depend on the
            // compressor.
            const store::ChunkRef ref{static_cast<std::uint32_t>(plain.size()),
                                      store::sha256Of(plain)};
            index.chunks.push_back(ref);
            index.fileLength += ref.length;
            const std::string rel = store::chunkPath(ref.hash);
            // Without staging the test stops before claim(), so a dry run claims nothing. A chunk
            // that is not claimed still stands in the index.
            if (!staging || !chunks.claim(rel))
                return true;
            const std::string frame = compressor.compress(plain);
            if (frame.empty()) {
                error = "cannot compress a chunk of " + source.string();
                return false;
            }
            return stage(*staging, chunks.root(), rel, frame, error);
        },
        error);
    if (!cut)
        return false;
    // The chunk lengths add up to what was read just now; a mismatch means the file grew or shrank
    // since `length` was taken.
    if (index.fileLength != static_cast<std::uint64_t>(length)) {
        error = source.string() + " changed while it was published";
        return false;
    }
    const std::string bytes = store::writeIndex(index);
    const store::Sha256 name = store::sha256Of(bytes);
    indexName = store::hexText(name);
    const std::string rel = store::indexPath(name);
    // Staged after this file's own chunks, and commit() keeps that order.
    return !staging || !chunks.claim(rel) || stage(*staging, chunks.root(), rel, bytes, error);
}

int pruneStore(const fs::path& root, const std::set<std::string>& kept, std::string& error) {
    std::set<std::string> keptChunks;
    // Every kept index is read before anything is deleted, so an unreadable one ends the call with
    // the store untouched. With `kept` empty, all indexes and chunks count as unused.
    for (const std::string& name : kept) {
        const std::optional<store::Sha256> hash = store::parseHex(name);
        std::string why;
        const std::optional<std::string> bytes =
            hash ? platform::readFile((root / store::indexPath(*hash)).string(), &why)
                 : std::nullopt;
        const std::optional<store::ChunkIndex> index =
            bytes ? store::parseIndex(*bytes, &why) : std::nullopt;
        if (!index) {
            error = "cannot read the index " + name + " (" + why + "): nothing pruned";
            return -1;
        }
        for (const store::ChunkRef& chunk : index->chunks)
            keptChunks.insert(store::hexText(chunk.hash));
    }
    int removed = 0;
    const auto prune = [&](const fs::path& dir, const std::string& extension,
                           const std::set<std::string>& keep) {
        std::error_code ec;
        // Any error ends this folder's pass quietly; a missing folder just yields nothing to
        // remove.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Files whose names the store would not give, staging names among them, are left
            // alone.
            if (isStoreName(name, extension) && it->is_regular_file(ec) &&
                !keep.count(name.substr(0, 64)) && ::unlink(it->path().c_str()) == 0)
                ++removed;
        }
    };
    // Indexes go before chunks, so a run cut short here leaves unused chunks, not an index whose
    // chunks are gone.
    prune(root / "store/index", ".idx", kept);
    std::error_code ec;
    for (fs::directory_iterator it(root / "store/chunks", ec), end; !ec && it != end;
         it.increment(ec)) {
        // is_directory() follows links, so links are ruled out to keep the pruning inside the
        // store.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            prune(it->path(), ".zst", keptChunks);
            ::rmdir(it->path().c_str()); // only when it is left empty
        }
    }
    return removed;
}

} // namespace publish
