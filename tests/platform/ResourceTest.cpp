#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "support/TestUtil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::ResourceBlock;
using platform::StringTable;

namespace {

ResourceBlock sampleBlock() {
    ResourceBlock block;
    block.set(ResourceBlock::RcData, "64832", QByteArray("\x01\x02\x03", 3));
    block.set(ResourceBlock::RcData, "TRAJANPRO", QByteArray(1000, 'f'));
    block.set(ResourceBlock::RcData, "1", QByteArray());
    return block;
}

} // namespace

TEST(ResourceBlock, RoundTripsBehindExecutableBytesAndFindsNamesWithoutCase) {
    const QByteArray exe("\x7f"
                         "ELF...program bytes...",
                         24);
    const QByteArray file = exe + sampleBlock().serialize();
    QString error;
    const auto block = ResourceBlock::parse(file, &error);
    ASSERT_TRUE(block) << error.toStdString();
    EXPECT_EQ(block->find(ResourceBlock::RcData, 64832), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(block->find("rcdata", "TrajanPro"), QByteArray(1000, 'f'));
    EXPECT_EQ(block->find(ResourceBlock::RcData, 1), QByteArray());
    EXPECT_FALSE(block->find(ResourceBlock::RcData, 2));
    EXPECT_EQ(ResourceBlock::stripBlock(file), exe);
    EXPECT_EQ(ResourceBlock::stripBlock(exe), exe);
}

TEST(ResourceBlock, RefusesEveryDamagedOrTruncatedForm) {
    const QByteArray exe(100, 'x');
    const QByteArray good = exe + sampleBlock().serialize();
    ASSERT_TRUE(ResourceBlock::parse(good));
    EXPECT_FALSE(ResourceBlock::parse(exe));
    EXPECT_FALSE(ResourceBlock::parse(QByteArray()));
    // Any flipped bit inside the block is refused (digest, lengths or magic).
    const qsizetype blockSize = good.size() - exe.size();
    for (qsizetype i = exe.size(); i < good.size(); i += 7) {
        QByteArray bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x10);
        EXPECT_FALSE(ResourceBlock::parse(bad)) << "byte " << i - exe.size() << " of " << blockSize;
    }
    // A block cut short loses its trailer or its claimed length no longer fits.
    EXPECT_FALSE(ResourceBlock::parse(good.right(blockSize - 1)));
    EXPECT_FALSE(ResourceBlock::parse(good.left(good.size() - 1)));
}

TEST(ResourceBlock, DirectoryPointingOutsideTheBlockIsRefusedEvenWithAValidDigest) {
    // Hand-build a block whose directory claims data beyond its bounds, then fix the digest.
    ResourceBlock block;
    block.set(ResourceBlock::RcData, "1", QByteArray("abcd"));
    QByteArray bytes = block.serialize();
    const qsizetype trailer = bytes.size() - 40;
    // Directory starts at 4; entry: u32 count | u16 6 "RCDATA" | u16 1 "1" | u64 off | u64 size
    const qsizetype sizeField = 4 + 4 + 2 + 6 + 2 + 1 + 8;
    bytes[sizeField] = static_cast<char>(0xff);
    const QByteArray digest =
        QCryptographicHash::hash(bytes.left(trailer), QCryptographicHash::Md5);
    bytes.replace(trailer + 24, 16, digest);
    QString error;
    EXPECT_FALSE(ResourceBlock::parse(bytes, &error));
    EXPECT_EQ(error, "resource data out of bounds");
}

TEST(ResourceBlock, WriteToFileReplacesTheBlockAndKeepsTheProgramBytesAndMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("launcher");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("program");
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ResourceBlock first = sampleBlock();
    ASSERT_TRUE(first.writeToFile(path));
    ResourceBlock second;
    second.set(ResourceBlock::RcData, "64832", "new settings");
    ASSERT_TRUE(second.writeToFile(path));
    const auto read = ResourceBlock::readFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->resources().size(), 1u);
    EXPECT_EQ(read->find(ResourceBlock::RcData, 64832), QByteArray("new settings"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("program"));
    EXPECT_TRUE(QFileInfo(path).isExecutable());
}

TEST(ResourceBlock, ReadingAFileFindsTheBlockFromItsTrailerAndRefusesWhatParseRefuses) {
    const QByteArray program(5000, 'p');
    const QByteArray block = sampleBlock().serialize();
    QByteArray damaged = program + block;
    damaged[program.size() + 3] = static_cast<char>(damaged[program.size() + 3] ^ 1);
    QByteArray overlong = block;
    // The trailer's length (bytes 8 to 15 of its 40) claims 256 bytes more than the file holds.
    overlong[overlong.size() - 31] = static_cast<char>(overlong[overlong.size() - 31] + 1);
    struct Row {
        const char* what;
        QByteArray bytes;
        bool found;
    };
    const Row rows[] = {
        {"behind a program", program + block, true},
        {"the block alone", block, true},
        {"a program without a block", program, false},
        {"an empty file", QByteArray(), false},
        {"a damaged block", damaged, false},
        {"a length beyond the file", program.left(10) + overlong, false},
        {"the block's last byte missing", program + block.chopped(1), false},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir.filePath("launcher");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.bytes);
        f.close();
        QString error;
        const auto read = ResourceBlock::readFile(path, &error);
        ASSERT_EQ(read.has_value(), row.found) << error.toStdString();
        if (read) {
            EXPECT_EQ(read->find(ResourceBlock::RcData, "TrajanPro"), QByteArray(1000, 'f'));
            EXPECT_EQ(read->resources().size(), 3u);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
    QString error;
    EXPECT_FALSE(ResourceBlock::readFile(dir.filePath("absent"), &error));
    EXPECT_FALSE(error.isEmpty());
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

TEST(StringTable, ShippedTableHasBothLanguageBlocks) {
    QFile file(testutil::sourceDir() + "/resources/strings.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto table = StringTable::parse(file.readAll());
    ASSERT_TRUE(table);
    const QStringList en = table->block(0);
    const QStringList zh = table->block(100);
    ASSERT_EQ(en.size(), 14);
    ASSERT_EQ(zh.size(), 14);
    EXPECT_EQ(en[0], "TrajanPro|Trajan Pro");
    EXPECT_EQ(en[4], "Downloading ");
    EXPECT_EQ(en[8], "Downloading updates list");
    EXPECT_EQ(en[13].size(), 127);
    EXPECT_TRUE(en[13].startsWith("FILE IN USE!\n\nYour game"));
    EXPECT_EQ(zh[13], en[13]);
    EXPECT_EQ(zh[6], QString::fromUtf8("你可以開始遊戲"));
    EXPECT_TRUE(zh[4].endsWith(' '));
    EXPECT_TRUE(table->block(200).isEmpty());
}
