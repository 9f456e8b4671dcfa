/*
 * Writes and parses the binary chunk index, and converts SHA-256 digests to and from hex. An index
 * is a 20-byte header (magic, version, three zero bytes, file length, chunk count) followed by
 * 36-byte records of length and hash. Numbers pass through putLittle and getLittle, so the bytes
 * are the same whatever the machine's byte order.
 */
#include "ChunkIndex.h"

#include "Chunker.h"

#include "platform/Digest.h"

#include <cstring>

namespace store {

namespace {

constexpr char kMagic[4] = {'Q', 'M', 'C', 'I'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = 4 + 1 + 3 + 8 + 4;
constexpr std::size_t kRecordSize = 4 + 32;

void putLittle(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Starts at the highest byte and shifts down to the lowest: 10 27 00 00 (hex) becomes 0x27, then
// 0x2710, which is 10000. The cast to an unsigned byte keeps values from 0x80 up from being
// sign-extended. The caller must have checked that the bytes are there.
std::uint64_t getLittle(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

std::optional<ChunkIndex> refuse(std::string* why, const char* text) {
    if (why)
        *why = text;
    return std::nullopt;
}

} // namespace

std::string writeIndex(const ChunkIndex& index) {
    std::string out(kMagic, sizeof kMagic);
    out += static_cast<char>(kVersion);
    out.append(3, '\0');
    putLittle(out, index.fileLength, 8);
    putLittle(out, index.chunks.size(), 4);
    for (const ChunkRef& chunk : index.chunks) {
        putLittle(out, chunk.length, 4);
        out.append(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
    }
    return out;
}

std::optional<ChunkIndex> parseIndex(std::string_view bytes, std::string* why) {
    if (bytes.size() < kHeaderSize)
        return refuse(why, "shorter than its header");
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return refuse(why, "not a chunk index");
    if (static_cast<std::uint8_t>(bytes[4]) != kVersion)
        return refuse(why, "unknown version");
    if (bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0)
        return refuse(why, "reserved bytes set");
    ChunkIndex index;
    index.fileLength = getLittle(bytes, 8, 8);
    const std::uint64_t count = getLittle(bytes, 16, 4);
    // Has to come before the resize: the count is then backed by bytes really present and cannot
    // ask for more memory than they justify. With 92 bytes, 72 follow the header, so the count
    // must be 2.
    if ((bytes.size() - kHeaderSize) % kRecordSize != 0 ||
        (bytes.size() - kHeaderSize) / kRecordSize != count)
        return refuse(why, "chunk count does not match its records");
    index.chunks.resize(count);
    std::uint64_t total = 0;
    std::size_t at = kHeaderSize;
    for (ChunkRef& chunk : index.chunks) {
        chunk.length = static_cast<std::uint32_t>(getLittle(bytes, at, 4));
        if (chunk.length == 0 || chunk.length > kMaxChunk)
            return refuse(why, "chunk length out of bounds");
        std::memcpy(chunk.hash.data(), bytes.data() + at + 4, chunk.hash.size());
        total += chunk.length;
        at += kRecordSize;
    }
    // The sum cannot wrap, as fewer than 2^32 lengths of under 2^32 each fit in 64 bits. An empty
    // file, with no records and length 0, passes.
    if (total != index.fileLength)
        return refuse(why, "chunk lengths do not add up to the file's");
    return index;
}

Sha256 sha256Of(std::string_view bytes) {
    const std::string raw = platform::Digest::of(platform::DigestKind::Sha256, bytes);
    Sha256 digest{};
    if (raw.size() == digest.size())
        std::memcpy(digest.data(), raw.data(), digest.size());
    return digest;
}

std::string hexText(const Sha256& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::optional<Sha256> parseHex(std::string_view text) {
    if (text.size() != 64)
        return std::nullopt;
    // Gives -1 for a character that is no hex digit, which must be tested before the two halves
    // are joined. For "a7" they are 10 and 7, and 10 << 4 | 7 is 167.
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Sha256 digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

} // namespace store
