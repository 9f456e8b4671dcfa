#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <string>

using platform::ResourceBlock;
using platform::StringTable;

namespace {

ResourceBlock sampleBlock() {
    ResourceBlock block;
    block.set(ResourceBlock::RcData, "64832", std::string("\x01\x02\x03", 3));
    block.set(ResourceBlock::RcData, "TRAJANPRO", std::string(1000, 'f'));
    block.set(ResourceBlock::RcData, "1", std::string());
    return block;
}

std::string md5(const std::string& data) {
    return platform::Digest::of(platform::DigestKind::Md5, data);
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    return platform::writeFileAtomic(path, bytes);
}

void put32(std::string& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A 64-bit Windows program's headers as far as a signer reads them, then `body`; with a
// certificate table of `tableSize` bytes (and the zeros padding up to it) as a signer appends
// it, named by the headers' security directory entry.
constexpr size_t kSecurityEntry = 0x40 + 24 + 112 + 4 * 8;
std::string peImage(const std::string& body, size_t tableSize = 0) {
    std::string image(0x200, '\0');
    image.replace(0, 2, "MZ");
    put32(image, 0x3c, 0x40);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    image[0x40 + 24] = 0x0b; // PE32+
    image[0x40 + 25] = 0x02;
    put32(image, 0x40 + 24 + 108, 16); // data directories
    image += body;
    if (tableSize > 0) {
        image.append((8 - image.size() % 8) % 8, '\0');
        put32(image, kSecurityEntry, static_cast<uint32_t>(image.size()));
        put32(image, kSecurityEntry + 4, static_cast<uint32_t>(tableSize));
        image.append(tableSize, 'S');
    }
    return image;
}

} // namespace

TEST(ResourceBlock, RoundTripsBehindExecutableBytesAndFindsNamesWithoutCase) {
    const std::string exe("\x7f"
                          "ELF...program bytes...",
                          24);
    const std::string file = exe + sampleBlock().serialize();
    std::string error;
    const auto block = ResourceBlock::parse(file, &error);
    ASSERT_TRUE(block) << error;
    EXPECT_EQ(block->find(ResourceBlock::RcData, 64832), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(block->find("rcdata", "TrajanPro"), std::string(1000, 'f'));
    EXPECT_EQ(block->find(ResourceBlock::RcData, 1), std::string());
    EXPECT_FALSE(block->find(ResourceBlock::RcData, 2));
    EXPECT_EQ(ResourceBlock::stripBlock(file), exe);
    EXPECT_EQ(ResourceBlock::stripBlock(exe), exe);
}

// Signing appends a certificate table after zeros up to an 8-byte boundary: the block before them
// is found, and a new block drops the signature that could no longer cover it.
TEST(ResourceBlock, SignedWindowsProgramKeepsItsBlockBeforeTheCertificateTable) {
    const std::string block = sampleBlock().serialize();
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    for (size_t length = 8; length < 16; ++length) { // every padding from 0 to 7
        SCOPED_TRACE(length);
        const std::string program(length, 'p');
        const std::string signedFile = peImage(program + block, 1000);
        const auto parsed = ResourceBlock::parse(signedFile);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->find(ResourceBlock::RcData, "TRAJANPRO"), std::string(1000, 'f'));
        EXPECT_EQ(ResourceBlock::stripBlock(signedFile), peImage(program));

        const std::string path = dir.filePath("launcher.exe");
        ASSERT_TRUE(writeBytes(path, signedFile));
        std::string error;
        ASSERT_TRUE(ResourceBlock::readFile(path, &error)) << error;
        ResourceBlock other;
        other.set(ResourceBlock::RcData, "64832", "new settings");
        ASSERT_TRUE(other.writeToFile(path));
        EXPECT_EQ(platform::readFile(path), peImage(program) + other.serialize());
    }
    // Zeros before the table are padding only up to 7 bytes; a table the headers name but
    // that does not end the file is no table.
    EXPECT_FALSE(ResourceBlock::parse(peImage(block + std::string(8, '\0'), 1000)));
    std::string misnamed = peImage(block, 1000) + "x";
    EXPECT_FALSE(ResourceBlock::parse(misnamed));
}

TEST(ResourceBlock, RefusesEveryDamagedOrTruncatedForm) {
    const std::string exe(100, 'x');
    const std::string good = exe + sampleBlock().serialize();
    ASSERT_TRUE(ResourceBlock::parse(good));
    EXPECT_FALSE(ResourceBlock::parse(exe));
    EXPECT_FALSE(ResourceBlock::parse(std::string()));
    // Any flipped bit inside the block is refused (digest, lengths or magic).
    const size_t blockSize = good.size() - exe.size();
    for (size_t i = exe.size(); i < good.size(); i += 7) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x10);
        EXPECT_FALSE(ResourceBlock::parse(bad)) << "byte " << i - exe.size() << " of " << blockSize;
    }
    // A block cut short loses its trailer or its claimed length no longer fits.
    EXPECT_FALSE(ResourceBlock::parse(good.substr(good.size() - (blockSize - 1))));
    EXPECT_FALSE(ResourceBlock::parse(good.substr(0, good.size() - 1)));
}

TEST(ResourceBlock, DirectoryPointingOutsideTheBlockIsRefusedEvenWithAValidDigest) {
    // Hand-build a block whose directory claims data beyond its bounds, then fix the digest.
    ResourceBlock block;
    block.set(ResourceBlock::RcData, "1", "abcd");
    std::string bytes = block.serialize();
    const size_t trailer = bytes.size() - 40;
    // Directory starts at 4; entry: u32 count | u16 6 "RCDATA" | u16 1 "1" | u64 off | u64 size
    const size_t sizeField = 4 + 4 + 2 + 6 + 2 + 1 + 8;
    bytes[sizeField] = static_cast<char>(0xff);
    bytes.replace(trailer + 24, 16, md5(bytes.substr(0, trailer)));
    std::string error;
    EXPECT_FALSE(ResourceBlock::parse(bytes, &error));
    EXPECT_EQ(error, "resource data out of bounds");
}

TEST(ResourceBlock, ReadingAFileFindsTheBlockFromItsTrailerAndRefusesWhatParseRefuses) {
    const std::string program(5000, 'p');
    const std::string block = sampleBlock().serialize();
    std::string damaged = program + block;
    damaged[program.size() + 3] = static_cast<char>(damaged[program.size() + 3] ^ 1);
    std::string overlong = block;
    // The trailer's length (bytes 8 to 15 of its 40) claims 256 bytes more than the file holds.
    overlong[overlong.size() - 31] = static_cast<char>(overlong[overlong.size() - 31] + 1);
    struct Row {
        const char* what;
        std::string bytes;
        bool found;
    };
    const Row rows[] = {
        {"behind a program", program + block, true},
        {"the block alone", block, true},
        {"a program without a block", program, false},
        {"an empty file", std::string(), false},
        {"a damaged block", damaged, false},
        {"a length beyond the file", program.substr(0, 10) + overlong, false},
        {"the block's last byte missing", program + block.substr(0, block.size() - 1), false},
    };
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.filePath("launcher");
        ASSERT_TRUE(writeBytes(path, row.bytes));
        std::string error;
        const auto read = ResourceBlock::readFile(path, &error);
        ASSERT_EQ(read.has_value(), row.found) << error;
        if (read) {
            EXPECT_EQ(read->find(ResourceBlock::RcData, "TrajanPro"), std::string(1000, 'f'));
            EXPECT_EQ(read->resources().size(), 3u);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    std::string error;
    EXPECT_FALSE(ResourceBlock::readFile(dir.filePath("absent"), &error));
    EXPECT_FALSE(error.empty());
}

TEST(StringTable, ParsesEscapesAndRefusesMalformedLines) {
    const auto table =
        StringTable::parse("# comment\n1\t\"a \\\"b\\\" \\\\ c\\n\"\n2\t\"tail \"\r\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->text(1), "a \"b\" \\ c\n");
    EXPECT_EQ(table->text(2), "tail ");
    for (const char* bad :
         {"1\tno quotes", "x\t\"a\"", "1\t\"a\"\n1\t\"b\"", "1\t\"bad \\q\"", "1\t\"unterminated"})
        EXPECT_FALSE(StringTable::parse(bad)) << bad;
}

TEST(StringTable, NumbersAndBlankLinesReadAsBefore) {
    // A byte-order mark, white space around the number, a sign, blank lines of spaces (also
    // no-break ones) and an indented comment are all accepted.
    const auto table =
        StringTable::parse("\xef\xbb\xbf 1 \t\"one\"\n\n \u00a0 \n  # note\n+2\t\"two\"\n"
                           "-3\t\"minus three\"");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->text(1), "one");
    EXPECT_EQ(table->text(2), "two");
    EXPECT_EQ(table->text(-3), "minus three");
    EXPECT_EQ(table->text(4), "");
    std::string error;
    for (const char* bad : {"1\t\"a\"\n0x2\t\"b\"", "1\t\"a\"\n+-2\t\"b\"",
                            "1\t\"a\"\n2147483648\t\"b\"", "1\t\"a\"\n\t\"b\""}) {
        EXPECT_FALSE(StringTable::parse(bad, &error)) << bad;
        EXPECT_EQ(error, "line 2 is malformed") << bad;
    }
}

TEST(StringTable, ShippedTableHasBothLanguageBlocks) {
    const auto bytes = platform::readFile(testutil::sourceDir() + "/resources/strings.txt");
    ASSERT_TRUE(bytes);
    const auto table = StringTable::parse(*bytes);
    ASSERT_TRUE(table);
    const std::vector<std::string> en = table->block(0);
    const std::vector<std::string> zh = table->block(100);
    ASSERT_EQ(en.size(), 14u);
    ASSERT_EQ(zh.size(), 14u);
    EXPECT_EQ(en[0], "TrajanPro|Trajan Pro");
    EXPECT_EQ(en[4], "Downloading ");
    EXPECT_EQ(en[8], "Downloading updates list");
    EXPECT_EQ(en[13].size(), 127u);
    EXPECT_EQ(en[13].rfind("FILE IN USE!\n\nYour game", 0), 0u);
    EXPECT_EQ(zh[13], en[13]);
    EXPECT_EQ(zh[6], "你可以開始遊戲");
    EXPECT_EQ(zh[4].back(), ' ');
    EXPECT_TRUE(table->block(200).empty());
}
