// The content store's hostile bytes: a chunk index, and a chunk's frame. An accepted index is
// exactly what writing it gives back and keeps every bound; an accepted frame decodes to the
// length asked for.
#include "FuzzCheck.h"
#include "store/ChunkCodec.h"
#include "store/ChunkIndex.h"
#include "store/Chunker.h"

#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const std::optional<store::ChunkIndex> index = store::parseIndex(input)) {
        FUZZ_CHECK(store::writeIndex(*index) == input, "an accepted index is not canonical");
        std::uint64_t total = 0;
        for (const store::ChunkRef& chunk : index->chunks) {
            FUZZ_CHECK(chunk.length >= 1 && chunk.length <= store::kMaxChunk,
                       "an accepted chunk length is out of bounds");
            total += chunk.length;
        }
        FUZZ_CHECK(total == index->fileLength, "accepted lengths do not add up");
    }
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{100}, store::kMinChunk}) {
        if (const std::optional<std::string> plain = store::decompressChunk(input, length))
            FUZZ_CHECK(plain->size() == length, "a frame decoded to another length");
    }
    return 0;
}
