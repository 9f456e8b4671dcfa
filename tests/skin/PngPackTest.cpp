#include "skin/PngPack.h"

#include "platform/ResourceBlock.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using skin::SkinError;
using skin::TPngPack;

namespace {

const QRgb Red = qRgb(255, 0, 0), Green = qRgb(0, 255, 0), Blue = qRgb(0, 0, 255);

QByteArray png(QRgb colour, int w = 3, int h = 2) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Record {
    qint32 number;
    quint32 offset;
};

// A pack written here independently of the pack tool: images back to back, the records in the
// given order, the body XOR-ed with its SHA-1 cycled, the digest appended.
QByteArray pack(const std::vector<QByteArray>& images, const std::vector<Record>& directory) {
    QByteArray body;
    for (const QByteArray& image : images)
        body += image;
    for (const Record& r : directory) {
        char bytes[12];
        qToLittleEndian<qint32>(r.number, bytes);
        qToLittleEndian<quint32>(0xdeadbeef, bytes + 4); // Reserved: never read
        qToLittleEndian<quint32>(r.offset, bytes + 8);
        body.append(bytes, 12);
    }
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(body[i] ^ digest[i % 20]);
    return body + digest;
}

// Offset of image k in a body made of `images`.
quint32 at(const std::vector<QByteArray>& images, size_t k) {
    quint32 offset = 0;
    for (size_t i = 0; i < k; ++i)
        offset += quint32(images[i].size());
    return offset;
}

QRgb colourOf(const TPngPack& pack, qint32 number) {
    QImage image;
    pack.GetImage(number, image);
    return image.pixel(0, 0);
}

std::vector<qint32> numbers(const TPngPack& pack) {
    std::vector<qint32> result;
    for (const skin::TEntry& entry : pack.Entries())
        result.push_back(entry.Index);
    return result;
}

// The message GetImage throws for `number`; `image` must come back unchanged.
QString errorOf(const TPngPack& pack, qint32 number) {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Blue);
    try {
        pack.GetImage(number, image);
    } catch (const SkinError& error) {
        EXPECT_EQ(image.pixel(0, 0), Blue) << "image changed on error";
        return error.message();
    }
    return {};
}

} // namespace

TEST(PngPack, ReadsTheDirectoryBackwardToTheFirstOffsetZeroRecord) {
    const std::vector<QByteArray> images{png(Red), png(Green, 5, 4), png(Blue)};

    TPngPack one;
    one.Load(pack({images[0]}, {{-1, 0}}));
    EXPECT_EQ(numbers(one), std::vector<qint32>{-1});
    EXPECT_EQ(colourOf(one, -1), Red);
    EXPECT_EQ(errorOf(one, 0), "No such image!");

    // Of two records with one number, the one nearer the directory's end wins.
    TPngPack duplicate;
    duplicate.Load(pack(images, {{5, 0}, {6, at(images, 1)}, {6, at(images, 2)}}));
    EXPECT_EQ(numbers(duplicate), (std::vector<qint32>{6, 6, 5}));
    EXPECT_EQ(colourOf(duplicate, 6), Blue);
    EXPECT_EQ(colourOf(duplicate, 5), Red);

    // An offset-0 record in the middle hides the records in front of it.
    TPngPack cut;
    cut.Load(pack(images, {{7, 0}, {8, at(images, 1)}, {9, 0}, {10, at(images, 2)}}));
    EXPECT_EQ(numbers(cut), (std::vector<qint32>{10, 9}));
    EXPECT_EQ(colourOf(cut, 9), Red);
    EXPECT_EQ(colourOf(cut, 10), Blue);
    EXPECT_EQ(errorOf(cut, 7), "No such image!");
    EXPECT_EQ(errorOf(cut, 8), "No such image!");
}

TEST(PngPack, ReloadingReplacesAndTheNullIdentifierChangesNothing) {
    const std::vector<QByteArray> images{png(Red), png(Green)};
    const QByteArray twoImages = pack(images, {{1, 0}, {2, at(images, 1)}});
    TPngPack pack;
    pack.Load(twoImages);
    pack.Load(twoImages);
    EXPECT_EQ(numbers(pack), (std::vector<qint32>{2, 1}));

    pack.Load(TPngPack::NullId);
    pack.Load(nullptr, TPngPack::NullId);
    EXPECT_EQ(numbers(pack), (std::vector<qint32>{2, 1}));
    EXPECT_EQ(colourOf(pack, 2), Green);

    platform::ResourceBlock block;
    block.set(platform::ResourceBlock::RcData, QStringLiteral("1"), ::pack({png(Blue)}, {{-1, 0}}));
    pack.Load(&block, 1);
    EXPECT_EQ(numbers(pack), std::vector<qint32>{-1});
    EXPECT_EQ(colourOf(pack, -1), Blue);
}

TEST(PngPack, TryLoadRefusesWhatLoadWouldEndTheProcessFor) {
    const QByteArray good = pack({png(Red)}, {{-1, 0}});
    QByteArray flipped = good;
    flipped[3] = static_cast<char>(flipped[3] ^ 0x10);
    platform::ResourceBlock block;
    block.set(platform::ResourceBlock::RcData, QStringLiteral("1"), good);
    block.set(platform::ResourceBlock::RcData, QStringLiteral("2"), flipped);

    TPngPack pack;
    ASSERT_TRUE(pack.TryLoad(&block, 1));
    EXPECT_EQ(colourOf(pack, -1), Red);
    // Right after the good pack was read, a copy that differs in one bit is still refused.
    EXPECT_FALSE(pack.TryLoad(&block, 2));
    EXPECT_TRUE(pack.Entries().empty());
    EXPECT_FALSE(pack.TryLoad(&block, 3));
    EXPECT_FALSE(pack.TryLoad(nullptr, 1));
    ASSERT_TRUE(pack.TryLoad(&block, 1));
    EXPECT_EQ(numbers(pack), std::vector<qint32>{-1});
}

TEST(PngPack, ARecordThatDoesNotStartAPngGivesTheReadersError) {
    const std::vector<QByteArray> images{png(Red), png(Green)};
    TPngPack pack;
    pack.Load(::pack(images, {{1, 0}, {2, 5}, {3, 0xfffffff0u}}));
    EXPECT_FALSE(errorOf(pack, 2).isEmpty());
    EXPECT_NE(errorOf(pack, 2), "No such image!");
    EXPECT_FALSE(errorOf(pack, 3).isEmpty()); // beyond the body: nothing to read, no crash
    EXPECT_EQ(colourOf(pack, 1), Red);
}

using PngPackDeathTest = ::testing::Test;

TEST_F(PngPackDeathTest, AnyFlippedBitEndsTheProcessWithCodeOne) {
    const std::vector<QByteArray> images{png(Red), png(Green)};
    const QByteArray good = pack(images, {{-1, 0}, {50, at(images, 1)}});
    // First body byte, inside the second image, inside the directory, first and last trailer byte.
    for (qsizetype i : {qsizetype(0), qsizetype(images[0].size() + 20), good.size() - 25,
                        good.size() - 20, good.size() - 1}) {
        for (int bit : {0, 7}) {
            QByteArray bad = good;
            bad[i] = char(bad[i] ^ (1 << bit));
            EXPECT_EXIT(TPngPack().Load(bad), ::testing::ExitedWithCode(1), "")
                << "byte " << i << " bit " << bit;
        }
    }
}

TEST_F(PngPackDeathTest, MissingShortOrOpenEndedPacksEndTheProcessWithCodeOne) {
    platform::ResourceBlock empty;
    EXPECT_EXIT(TPngPack().Load(&empty, 1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(TPngPack().Load(nullptr, 1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(TPngPack().Load(QByteArray(19, '\0')), ::testing::ExitedWithCode(1), "");
    // Intact digests, but no record with offset 0: an empty body, and records that run out.
    EXPECT_EXIT(TPngPack().Load(pack({}, {})), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(TPngPack().Load(pack({}, {{1, 5}, {2, 6}})), ::testing::ExitedWithCode(1), "");
    // A body shorter than one record.
    EXPECT_EXIT(TPngPack().Load(pack({QByteArray("tiny")}, {})), ::testing::ExitedWithCode(1), "");
}

TEST(PngPackTool, WritesFilesAndNumberedFoldersThatTheReaderLoads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString red = write("red.png", png(Red) + "trailing bytes after IEND");
    const QString green = write("green.png", png(Green, 7, 1));
    QDir().mkpath(dir.filePath("numbered"));
    write("numbered/51.png", png(Blue));
    write("numbered/-1.png", png(Red, 2, 2));
    write("numbered/7.png", png(Green));
    write("numbered/notes.png", png(Green));

    auto run = [&](const QStringList& args) {
        QProcess tool;
        tool.start(QStringLiteral(QM_PNGPACK), args);
        EXPECT_TRUE(tool.waitForFinished(30000));
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    };
    auto load = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        TPngPack pack;
        pack.Load(file.readAll());
        return pack;
    };

    ASSERT_EQ(run({"-o", dir.filePath("a.pack"), "-1=" + red, "50=" + green}), 0);
    const TPngPack a = load("a.pack");
    EXPECT_EQ(numbers(a), (std::vector<qint32>{50, -1}));
    EXPECT_EQ(a.Entries().back().Offset, 0u);
    EXPECT_EQ(a.Entries().front().Offset, quint32(png(Red).size())); // trailing bytes dropped
    EXPECT_EQ(a.Entries().front().Reserved, 0u);
    EXPECT_EQ(colourOf(a, -1), Red);
    QImage image;
    a.GetImage(50, image);
    EXPECT_EQ(image.size(), QSize(7, 1));

    ASSERT_EQ(run({"-d", dir.filePath("numbered"), "-o", dir.filePath("b.pack")}), 0);
    const TPngPack b = load("b.pack");
    EXPECT_EQ(numbers(b), (std::vector<qint32>{51, 7, -1}));
    EXPECT_EQ(colourOf(b, 51), Blue);
    EXPECT_EQ(colourOf(b, 7), Green);

    EXPECT_NE(run({"-o", dir.filePath("c.pack"), "1=" + red, "1=" + green}), 0);
    EXPECT_NE(run({"-o", dir.filePath("c.pack"), "1=" + write("bad.png", "not a png")}), 0);
    EXPECT_NE(run({"-o", dir.filePath("c.pack"), "1=" + write("cut.png", png(Red).left(40))}), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("c.pack")));
}
