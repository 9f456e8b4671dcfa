#pragma once
// Reading a game file once: its MD5 and SHA-256 digests and length and, when asked, its bzip2
// stream (level 9).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace publish {

using Md5 = std::array<std::uint8_t, 16>;

struct Digests {
    Md5 md5{};
    std::string sha256; // 64 lower-case hex digits
    std::int64_t length = 0;
};

std::string digestHex(const Md5& d);

// Per-thread buffers, allocated once so that no file allocates per block.
struct Buffers {
    std::vector<char> in = std::vector<char>(1 << 20);
    std::vector<char> out = std::vector<char>(1 << 20);
};

// The digests of the file at `source`, streamed.
bool hashFile(const std::filesystem::path& source, Buffers& buf, Digests& digests,
              std::string& error);

// The digests of what the bzip2 file `compressed` decodes to. False unless it is a regular file
// (not a link) holding exactly one stream and nothing after it, which decodes to no more than
// `maxLength` bytes.
bool decodedDigests(const std::filesystem::path& compressed, std::int64_t maxLength, Buffers& buf,
                    Digests& digests);

// Streams `source` into a new file `target` (mode 0644) as one bzip2 stream while hashing it.
// `compressedSize` is the size of what was written. On failure `target` is removed.
bool compressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                  Buffers& buf, Digests& digests, std::int64_t& compressedSize, std::string& error);

} // namespace publish
