#pragma once
// A file's chunk index: its length and, in order, each chunk's plain length and SHA-256. Stored
// as a small binary file named by the SHA-256 of its own bytes (docs/content-store.md).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

using Sha256 = std::array<std::uint8_t, 32>;

struct ChunkRef {
    std::uint32_t length = 0;
    Sha256 hash{};

    bool operator==(const ChunkRef&) const = default;
};

struct ChunkIndex {
    std::uint64_t fileLength = 0;
    std::vector<ChunkRef> chunks;

    bool operator==(const ChunkIndex&) const = default;
};

// The index file's bytes.
std::string writeIndex(const ChunkIndex& index);
// Reads an index file; nullopt (and the reason in `why`) for anything but a well-formed one:
// the magic and version, every chunk 1 byte to kMaxChunk long, lengths adding up to the file's,
// nothing after the last record.
std::optional<ChunkIndex> parseIndex(std::string_view bytes, std::string* why = nullptr);

// The SHA-256 of `bytes`, and as 64 lower-case hex digits.
Sha256 sha256Of(std::string_view bytes);
std::string hexText(const Sha256& digest);
// 64 hex digits (either case) back into a digest.
std::optional<Sha256> parseHex(std::string_view text);

} // namespace store
