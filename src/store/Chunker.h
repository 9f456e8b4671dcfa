#pragma once
// Content-defined chunking: a file is cut where a rolling hash of its last 64 bytes hits a
// mask, so an edit moves only the cuts around it. Publisher and launcher must cut the same
// bytes the same way on every machine: the sizes and the hash's table are fixed here, never
// taken from the run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace store {

inline constexpr std::size_t kMinChunk = 16 * 1024;
inline constexpr std::size_t kAverageChunk = 64 * 1024;
inline constexpr std::size_t kMaxChunk = 256 * 1024;

// The sizes a cut aims at: the ones above, or others to measure against them (the benchmark);
// `maximum` may not exceed kMaxChunk, `average` is a power of two.
struct ChunkSizes {
    std::size_t minimum = kMinChunk;
    std::size_t average = kAverageChunk;
    std::size_t maximum = kMaxChunk;
};

// The length of the first chunk of `data`, `size` bytes that are all that is left of the
// file or at least `sizes.maximum` of it: 0 only when `size` is 0.
std::size_t cutPoint(const unsigned char* data, std::size_t size, const ChunkSizes& sizes = {});

// Cuts the file at `path` into chunks, reading it in large blocks (never whole), and hands each
// to `each` in order; `each` returning false stops the walk. False with `error` set when the
// file cannot be read (or `each` stopped it; `error` is then left as `each` set it).
bool chunkFile(const std::string& path, const std::function<bool(std::string_view chunk)>& each,
               std::string& error);

} // namespace store
