// The image pack's reader: the directory walk, the digest check and the PNG bytes it hands out.
// Decoding those bytes is the widgets' part (PackImageTest.cpp).
#include "skin/PngPack.h"

#include "platform/ResourceBlock.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using skin::SkinError;
using skin::TPngPack;

namespace {

// Stand-ins for PNG datastreams, told apart by their fill: the reader never decodes them.
std::string png(char fill, size_t length = 37) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(length, fill) + "IEND";
}

struct Record {
    int32_t number;
    uint32_t offset;
};

void appendLittleEndian(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// A pack written here independently of the pack tool: images back to back, the records in the
// given order, the body XOR-ed with its SHA-1 cycled, the digest appended.
std::string pack(const std::vector<std::string>& images, const std::vector<Record>& directory) {
    std::string body;
    for (const std::string& image : images)
        body += image;
    for (const Record& r : directory) {
        appendLittleEndian(body, static_cast<uint32_t>(r.number));
        appendLittleEndian(body, 0xdeadbeef); // Reserved: never read
        appendLittleEndian(body, r.offset);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(length, 20u);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(body[i] ^ digest[i % 20]);
    return body + std::string(reinterpret_cast<const char*>(digest), 20);
}

// Offset of image k in a body made of `images`.
uint32_t at(const std::vector<std::string>& images, size_t k) {
    uint32_t offset = 0;
    for (size_t i = 0; i < k; ++i)
        offset += static_cast<uint32_t>(images[i].size());
    return offset;
}

// The bytes the reader hands out for `number`: that image, then everything behind it.
std::string pngOf(const TPngPack& pack, int32_t number) {
    return std::string(pack.GetPng(number));
}

bool startsWith(const std::string& bytes, const std::string& image) {
    return bytes.compare(0, image.size(), image) == 0;
}

std::vector<int32_t> numbers(const TPngPack& pack) {
    std::vector<int32_t> result;
    for (const skin::TEntry& entry : pack.Entries())
        result.push_back(entry.Index);
    return result;
}

// The message GetPng throws for `number` (empty when it throws none).
std::string errorOf(const TPngPack& pack, int32_t number) {
    try {
        pack.GetPng(number);
    } catch (const SkinError& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(PngPack, ReadsTheDirectoryBackwardToTheFirstOffsetZeroRecord) {
    const std::vector<std::string> images{png('r'), png('g', 80), png('b')};

    TPngPack one;
    ASSERT_TRUE(one.Load(pack({images[0]}, {{-1, 0}})));
    EXPECT_EQ(numbers(one), std::vector<int32_t>{-1});
    EXPECT_TRUE(startsWith(pngOf(one, -1), images[0]));
    EXPECT_EQ(errorOf(one, 0), "No such image!");

    // Of two records with one number, the one nearer the directory's end wins.
    TPngPack duplicate;
    ASSERT_TRUE(duplicate.Load(pack(images, {{5, 0}, {6, at(images, 1)}, {6, at(images, 2)}})));
    EXPECT_EQ(numbers(duplicate), (std::vector<int32_t>{6, 6, 5}));
    EXPECT_TRUE(startsWith(pngOf(duplicate, 6), images[2]));
    EXPECT_TRUE(startsWith(pngOf(duplicate, 5), images[0]));

    // An offset-0 record in the middle hides the records in front of it.
    TPngPack cut;
    ASSERT_TRUE(cut.Load(pack(images, {{7, 0}, {8, at(images, 1)}, {9, 0}, {10, at(images, 2)}})));
    EXPECT_EQ(numbers(cut), (std::vector<int32_t>{10, 9}));
    EXPECT_TRUE(startsWith(pngOf(cut, 9), images[0]));
    EXPECT_TRUE(startsWith(pngOf(cut, 10), images[2]));
    EXPECT_EQ(errorOf(cut, 7), "No such image!");
    EXPECT_EQ(errorOf(cut, 8), "No such image!");
}

TEST(PngPack, HandsOutTheBodyFromTheRecordsOffsetOnAndNothingBeyondIt) {
    const std::vector<std::string> images{png('r'), png('g')};
    const std::string stored = pack(images, {{1, 0}, {2, 5}, {3, at(images, 1)}, {4, 0xfffffff0u}});
    TPngPack pack;
    ASSERT_TRUE(pack.Load(stored));
    ASSERT_EQ(pack.Body().size(), stored.size() - 20);
    // The plain body: the images, then the directory.
    EXPECT_TRUE(startsWith(pack.Body(), images[0] + images[1]));
    EXPECT_EQ(pngOf(pack, 1), pack.Body());
    EXPECT_EQ(pngOf(pack, 2), pack.Body().substr(5)); // not a PNG start: the reader's to refuse
    EXPECT_EQ(pngOf(pack, 3), pack.Body().substr(at(images, 1)));
    EXPECT_EQ(pngOf(pack, 4), ""); // beyond the body: nothing to read, no crash
    EXPECT_EQ(pack.Digest(), stored.substr(stored.size() - 20));
}

TEST(PngPack, ReloadingReplacesAndTheNullIdentifierChangesNothing) {
    const std::vector<std::string> images{png('r'), png('g')};
    const std::string twoImages = pack(images, {{1, 0}, {2, at(images, 1)}});
    TPngPack pack;
    ASSERT_TRUE(pack.Load(twoImages));
    ASSERT_TRUE(pack.Load(twoImages));
    EXPECT_EQ(numbers(pack), (std::vector<int32_t>{2, 1}));

    EXPECT_TRUE(pack.Load(TPngPack::NullId));
    EXPECT_TRUE(pack.Load(nullptr, TPngPack::NullId));
    EXPECT_EQ(numbers(pack), (std::vector<int32_t>{2, 1}));
    EXPECT_TRUE(startsWith(pngOf(pack, 2), images[1]));

    platform::ResourceBlock block;
    block.set(platform::ResourceBlock::RcData, "1", ::pack({png('b')}, {{-1, 0}}));
    ASSERT_TRUE(pack.Load(&block, 1));
    EXPECT_EQ(numbers(pack), std::vector<int32_t>{-1});
    EXPECT_TRUE(startsWith(pngOf(pack, -1), png('b')));
}

TEST(PngPack, TryLoadRefusesWhatLoadRefuses) {
    const std::string good = pack({png('r')}, {{-1, 0}});
    std::string flipped = good;
    flipped[3] = static_cast<char>(flipped[3] ^ 0x10);
    platform::ResourceBlock block;
    block.set(platform::ResourceBlock::RcData, "1", good);
    block.set(platform::ResourceBlock::RcData, "2", flipped);

    TPngPack pack;
    ASSERT_TRUE(pack.TryLoad(&block, 1));
    EXPECT_TRUE(startsWith(pngOf(pack, -1), png('r')));
    // Right after the good pack was read, a copy that differs in one bit is still refused.
    EXPECT_FALSE(pack.TryLoad(&block, 2));
    EXPECT_TRUE(pack.Entries().empty());
    EXPECT_FALSE(pack.TryLoad(&block, 3));
    EXPECT_FALSE(pack.TryLoad(nullptr, 1));
    EXPECT_FALSE(pack.TryLoad(&block, TPngPack::NullId));
    ASSERT_TRUE(pack.TryLoad(&block, 1));
    EXPECT_EQ(numbers(pack), std::vector<int32_t>{-1});
}

namespace {

// A refused pack leaves nothing behind, not even what was loaded before.
void expectRefused(const std::string& stored) {
    TPngPack pack;
    ASSERT_TRUE(pack.Load(::pack({png('r')}, {{-1, 0}})));
    EXPECT_FALSE(pack.Load(stored));
    EXPECT_TRUE(pack.Entries().empty());
    EXPECT_TRUE(pack.Body().empty());
    EXPECT_TRUE(pack.Digest().empty());
    EXPECT_EQ(errorOf(pack, -1), "No such image!");
}

} // namespace

TEST(PngPack, AnyFlippedBitIsRefused) {
    const std::vector<std::string> images{png('r'), png('g')};
    const std::string good = pack(images, {{-1, 0}, {50, at(images, 1)}});
    // First body byte, inside the second image, inside the directory, first and last trailer byte.
    for (size_t i :
         {size_t(0), images[0].size() + 20, good.size() - 25, good.size() - 20, good.size() - 1}) {
        for (int bit : {0, 7}) {
            SCOPED_TRACE("byte " + std::to_string(i) + " bit " + std::to_string(bit));
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
            expectRefused(bad);
        }
    }
}

TEST(PngPack, MissingShortOrOpenEndedPacksAreRefused) {
    platform::ResourceBlock empty;
    EXPECT_FALSE(TPngPack().Load(&empty, 1));
    EXPECT_FALSE(TPngPack().Load(nullptr, 1));
    EXPECT_TRUE(TPngPack(1).Entries().empty()) << "the test binary has no image pack";
    expectRefused(std::string(19, '\0'));
    expectRefused("");
    // Intact digests, but no record with offset 0: an empty body, and records that run out.
    expectRefused(pack({}, {}));
    expectRefused(pack({}, {{1, 5}, {2, 6}}));
    // A body shorter than one record.
    expectRefused(pack({"tiny"}, {}));
}
