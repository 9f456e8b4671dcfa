// The index file and a chunk's stored form: round trips, and every malformed input refused.
#include "store/ChunkIndex.h"
#include "store/ChunkCodec.h"
#include "store/ChunkStore.h"
#include "store/Chunker.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

using namespace store;

namespace {

// The lengths include both extremes, the maximum and 1. The hashes are taken from the decimal text
// of each length, as the index needs distinct names here and no real content.
ChunkIndex sampleIndex() {
    ChunkIndex index;
    for (std::uint32_t length : {std::uint32_t(kMaxChunk), 70000u, 1u}) {
        ChunkRef ref{length, sha256Of(std::to_string(length))};
        index.chunks.push_back(ref);
        // The file length must be the sum of the chunk lengths, or parseIndex refuses the index.
        index.fileLength += length;
    }
    return index;
}

// Writes the lowest byte first, in place: 4 becomes 04 00 00 00. The caller makes sure that at + 4
// is within the text.
void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

} // namespace

TEST(ChunkIndex, RoundTripsAndNamesItsBytes) {
    for (const ChunkIndex& index : {sampleIndex(), ChunkIndex{}}) {
        const std::string bytes = writeIndex(index);
        // A header of 20 bytes and 36 per chunk, 4 for the length and 32 for the hash: 128 bytes
        // for the sample, 20 for the empty index.
        EXPECT_EQ(bytes.size(), 20 + 36 * index.chunks.size());
        EXPECT_EQ(bytes.substr(0, 5), "QMCI\x01");
        std::string why;
        const std::optional<ChunkIndex> read = parseIndex(bytes, &why);
        // The next line dereferences the result, so the test has to stop when there is none.
        ASSERT_TRUE(read) << why;
        EXPECT_EQ(*read, index);
    }
    // The layout's names: lower-case hex, the chunks fanned out by their first two digits.
    const Sha256 hash = sha256Of("abc");
    // This is the well-known SHA-256 test value for "abc", so the hash function itself is checked
    // too.
    const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(hexText(hash), hex);
    EXPECT_EQ(parseHex(hex), hash);
    EXPECT_EQ(chunkPath(hash), "store/chunks/ba/" + hex + ".zst");
    EXPECT_EQ(indexPath(hash), "store/index/" + hex + ".idx");
}

TEST(ChunkIndex, RefusesEveryMalformedIndex) {
    const std::string good = writeIndex(sampleIndex());
    struct Case {
        const char* label;
        std::function<void(std::string&)> spoil;
    };
    // The offsets follow the layout: version at 4, a reserved byte at 7, file length from 8 to 15,
    // count at 16, records from 20. Each record starts with its length, so the third one's is at
    // 20 + 36 * 2 = 92. A count of 4 claims one record more than the three present, and 0xffffffff
    // records of 36 bytes overflow 32 bits.
    const Case cases[] = {
        {"empty", [](std::string& b) { b.clear(); }},
        {"header cut short", [](std::string& b) { b.resize(19); }},
        {"other magic", [](std::string& b) { b[0] = 'X'; }},
        {"unknown version", [](std::string& b) { b[4] = 2; }},
        {"reserved byte set", [](std::string& b) { b[7] = 1; }},
        {"record cut short", [](std::string& b) { b.pop_back(); }},
        {"a byte after the records", [](std::string& b) { b += '\0'; }},
        {"one chunk more counted", [](std::string& b) { putU32(b, 16, 4); }},
        {"a huge count", [](std::string& b) { putU32(b, 16, 0xffffffffu); }},
        {"empty chunk", [](std::string& b) { putU32(b, 20 + 36 * 2, 0); }},
        {"chunk over the maximum", [](std::string& b) { putU32(b, 20, kMaxChunk + 1); }},
        {"lengths short of the file's", [](std::string& b) { b[8] = static_cast<char>(b[8] + 1); }},
        {"file length's high byte", [](std::string& b) { b[15] = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case spoils a fresh copy, so a refusal can only come from that one change.
        std::string bytes = good;
        c.spoil(bytes);
        std::string why;
        EXPECT_FALSE(parseIndex(bytes, &why));
        EXPECT_FALSE(why.empty());
    }
    // One digit too few, then the right length with a character that is no hex digit.
    EXPECT_FALSE(parseHex(std::string(63, 'a')));
    EXPECT_FALSE(parseHex(std::string(63, 'a') + "g"));
}

TEST(ChunkCodec, OneFrameRecordingItsSizeAndNothingElse) {
    // The fixed seed gives the same bytes on each run.
    std::mt19937_64 random(7);
    std::string plain(100000, '\0');
    // One byte in three is random and the rest are 'a', so 33,334 of the 100,000 bytes are hard to
    // compress. That leaves room for a frame below half the size, yet one with real data in it.
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i % 3 == 0 ? random() & 0xff : 'a');
    ChunkCompressor compressor;
    const std::string frame = compressor.compress(plain);
    ASSERT_FALSE(frame.empty());
    EXPECT_LT(frame.size(), plain.size() / 2);
    EXPECT_EQ(decompressChunk(frame, plain.size()), plain);
    EXPECT_EQ(compressor.compress(plain), frame) << "the context carries nothing over";

    EXPECT_FALSE(decompressChunk(frame, plain.size() - 1)) << "another length";
    EXPECT_FALSE(decompressChunk(frame + frame, plain.size())) << "a second frame";
    EXPECT_FALSE(decompressChunk(frame.substr(0, frame.size() - 1), plain.size())) << "cut";
    std::string spoiled = frame;
    // XOR with a non-zero value is sure to change the byte.
    spoiled[spoiled.size() / 2] ^= 0x55;
    const std::optional<std::string> decoded = decompressChunk(spoiled, plain.size());
    // Damage may be noticed while decoding or may yield other bytes, and both are accepted. Only
    // getting the original text back would be wrong.
    EXPECT_TRUE(!decoded || *decoded != plain);
}
