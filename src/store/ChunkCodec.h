#pragma once
// A chunk's stored form: one zstd frame that records its content size.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace store {

inline constexpr int kDefaultLevel = 19;

// Compresses chunks one after another, reusing its context; one per thread.
class ChunkCompressor {
public:
    explicit ChunkCompressor(int level = kDefaultLevel);
    ~ChunkCompressor();
    ChunkCompressor(const ChunkCompressor&) = delete;
    ChunkCompressor& operator=(const ChunkCompressor&) = delete;

    // The frame; empty only when the library fails (no frame is empty).
    std::string compress(std::string_view plain);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    int level_;
};

// The plain bytes of one frame, which must record exactly `length` bytes of content and be
// nothing but that frame; nullopt otherwise.
std::optional<std::string> decompressChunk(std::string_view frame, std::size_t length);

} // namespace store
