// Content-defined chunks: the same cuts every time, in bounds, moved only around an edit.
#include "store/Chunker.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace store;

namespace {

// The standard fixes the output of mt19937_64, so a seed gives the same bytes, and with them the
// same cuts, on any platform.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(random() & 0xff);
    return out;
}

// The reference for chunkFile: here cutPoint sees all the remaining bytes at once, with no read
// buffer in between. Empty data gives no chunks.
std::vector<std::string> cutInMemory(const std::string& data) {
    std::vector<std::string> chunks;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t at = 0; at < data.size();) {
        // The loop relies on cutPoint returning at least 1 while bytes remain, or it would never
        // end.
        const std::size_t length = cutPoint(bytes + at, data.size() - at);
        chunks.push_back(data.substr(at, length));
        at += length;
    }
    return chunks;
}

std::vector<std::string> cutFile(const std::string& path) {
    std::vector<std::string> chunks;
    std::string error;
    EXPECT_TRUE(chunkFile(
        path,
        [&](std::string_view chunk) {
            // The bytes are copied, so the result does not depend on how long the view stays
            // valid. Returning true asks for the next chunk.
            chunks.emplace_back(chunk);
            return true;
        },
        error))
        << error;
    return chunks;
}

// Opening for output truncates, so a test can write the same name again with shorter data.
bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

} // namespace

TEST(Chunker, FileIsCutAsInMemoryAcrossReadBlocksWithinBounds) {
    testutil::TempDir dir;
    // Larger than one read block, so cuts straddle the buffer's refills.
    const std::string data = randomBytes(11 * 1024 * 1024 + 12345, 1);
    ASSERT_TRUE(writeFile(dir.filePath("f"), data));

    const std::vector<std::string> chunks = cutFile(dir.filePath("f"));
    EXPECT_EQ(chunks, cutInMemory(data));
    // Enough chunks for the average below to mean something, and a guard against a file cut hardly
    // at all.
    ASSERT_GT(chunks.size(), 100u);
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(chunks[i].size(), kMaxChunk);
        // The last chunk is exempt, since it takes whatever is left and may be shorter than the
        // minimum.
        if (i + 1 < chunks.size()) {
            EXPECT_GE(chunks[i].size(), kMinChunk);
        }
        joined += chunks[i];
    }
    EXPECT_EQ(joined, data);
    // Sizes crowd around the average rather than at either bound.
    const double average = double(data.size()) / double(chunks.size());
    EXPECT_GT(average, kAverageChunk * 0.7);
    EXPECT_LT(average, kAverageChunk * 1.5);
}

TEST(Chunker, AnEditChangesOnlyTheChunksAroundIt) {
    const std::string v1 = randomBytes(4 * 1024 * 1024, 2);
    const std::vector<std::string> before = cutInMemory(v1);
    // Chunks are looked up by content alone, so one that merely moved to another offset still
    // counts as known.
    const std::set<std::string> known(before.begin(), before.end());
    struct Case {
        const char* label;
        std::string v2;
    };
    std::string overwritten = v1;
    // 100 bytes replace 100, so nothing after them moves. In the other two cases all that follows
    // the edit shifts by 100 bytes.
    overwritten.replace(2'000'000, 100, randomBytes(100, 4));
    const Case cases[] = {
        {"insertion near the start", v1.substr(0, 1000) + randomBytes(100, 3) + v1.substr(1000)},
        {"deletion near the start", v1.substr(0, 1000) + v1.substr(1100)},
        {"bytes overwritten in the middle", overwritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string> after = cutInMemory(c.v2);
        std::size_t fresh = 0;
        for (const std::string& chunk : after)
            fresh += known.count(chunk) ? 0 : 1;
        // An edit has to produce a new chunk, and after one or two the cuts must fall at the same
        // content as before. Cuts at fixed offsets would fail this for the insertion and the
        // deletion, where nearly all later chunks would differ.
        EXPECT_GE(fresh, 1u);
        EXPECT_LE(fresh, 2u) << "of " << after.size();
    }
}

TEST(Chunker, EdgeSizesOfUniformBytes) {
    // Uniform bytes never hit the masks: only the minimum and maximum cut.
    struct Case {
        std::size_t size;
        std::vector<std::size_t> lengths;
    };
    // A cut is forced only at the maximum, so kMaxChunk + 1 leaves a last chunk of 1 byte, below
    // the minimum. An empty file gives no chunks, yet chunkFile must still report success, as
    // cutFile expects it.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {kMinChunk, {kMinChunk}},
        {kMinChunk + 1, {kMinChunk + 1}},
        {kMaxChunk, {kMaxChunk}},
        {kMaxChunk + 1, {kMaxChunk, 1}},
        {2 * kMaxChunk + kMinChunk, {kMaxChunk, kMaxChunk, kMinChunk}},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case overwrites the same file, and the bytes are all zero.
        ASSERT_TRUE(writeFile(dir.filePath("f"), std::string(c.size, '\0')));
        std::vector<std::size_t> lengths;
        for (const std::string& chunk : cutFile(dir.filePath("f")))
            lengths.push_back(chunk.size());
        EXPECT_EQ(lengths, c.lengths);
    }
}

TEST(Chunker, UnreadableFileAndAStopFromTheCallerFail) {
    testutil::TempDir dir;
    std::string error;
    EXPECT_FALSE(chunkFile(
        dir.filePath("missing"), [](std::string_view) { return true; }, error));
    // The message has to name the file that could not be read.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    ASSERT_TRUE(writeFile(dir.filePath("f"), randomBytes(1024 * 1024, 5)));
    int calls = 0;
    EXPECT_FALSE(chunkFile(
        dir.filePath("f"),
        [&](std::string_view) {
            ++calls;
            return false;
        },
        error));
    // One call shows that chunkFile stopped at the first false and did not just return failure at
    // the end.
    EXPECT_EQ(calls, 1);
}
