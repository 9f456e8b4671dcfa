// The pack's pictures as the widgets take them (the pack's PNG bytes decoded), and the pack
// tool, whose packs the reader must load. Pictures need no application object.
#include "skin/PackImage.h"

#include "platform/Files.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QtEndian>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using skin::SkinError;
using skin::TPngPack;

namespace {

// Builds small one-colour PNGs, packs them by hand, and checks that GetImage decodes the picture a
// number points to or throws SkinError. The colour doubles as the picture's identity, so reading
// one pixel tells which record was used. The last test runs the pack tool as a child process and
// loads its output with the same reader; there the order of Entries() reveals the order of the
// written directory, since the reader walks it from the end.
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

// A pack written here independently of the pack tool and the reader.
std::string pack(const std::vector<QByteArray>& images, const std::vector<Record>& directory) {
    QByteArray body;
    for (const QByteArray& image : images)
        body += image;
    for (const Record& r : directory) {
        // A record is twelve little-endian bytes: number at 0, a zero reserved word at 4, offset
        // at 8. Number -1 is stored as four ff bytes.
        char bytes[12];
        qToLittleEndian<qint32>(r.number, bytes);
        qToLittleEndian<quint32>(0, bytes + 4);
        qToLittleEndian<quint32>(r.offset, bytes + 8);
        body.append(bytes, 12);
    }
    // Hash before the XOR: the digest covers the plain body and is also the key, repeated every 20
    // bytes, so byte 20 meets digest[0] again. It is appended unmasked.
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(body[i] ^ digest[i % 20]);
    return (body + digest).toStdString();
}

QRgb colourOf(const TPngPack& pack, qint32 number) {
    QImage image;
    skin::GetImage(pack, number, image);
    return image.pixel(0, 0);
}

std::vector<qint32> numbers(const TPngPack& pack) {
    std::vector<qint32> result;
    for (const skin::TEntry& entry : pack.Entries())
        result.push_back(entry.Index);
    return result;
}

// The message GetImage throws for `number`; `image` must come back unchanged.
std::string errorOf(const TPngPack& pack, qint32 number) {
    // A blue pixel marks the caller's image, so a GetImage that clears or replaces it before
    // throwing is noticed.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Blue);
    try {
        skin::GetImage(pack, number, image);
    } catch (const SkinError& error) {
        EXPECT_EQ(image.pixel(0, 0), Blue) << "image changed on error";
        return error.message();
    }
    return {};
}

} // namespace

TEST(PackImage, DecodesTheRecordsPictureAndLeavesTheImageAloneOnErrors) {
    const std::vector<QByteArray> images{png(Red), png(Green, 5, 4)};
    // The local pack hides the helper of that name, hence ::pack below. Record 3 points five bytes
    // into the first PNG's signature, record 4 far past the body.
    TPngPack pack;
    ASSERT_TRUE(pack.Load(
        ::pack(images, {{1, 0}, {2, quint32(images[0].size())}, {3, 5}, {4, 0xfffffff0u}})));
    EXPECT_EQ(colourOf(pack, 1), Red);
    QImage second;
    skin::GetImage(pack, 2, second);
    EXPECT_EQ(second.size(), QSize(5, 4));
    EXPECT_EQ(second.pixel(4, 3), Green);

    EXPECT_EQ(errorOf(pack, 9), "No such image!");
    // A record that does not start a PNG gives the PNG reader's message.
    EXPECT_FALSE(errorOf(pack, 3).empty());
    EXPECT_NE(errorOf(pack, 3), "No such image!");
    EXPECT_FALSE(errorOf(pack, 4).empty()); // beyond the body: nothing to read, no crash
    EXPECT_EQ(colourOf(pack, 1), Red);
}

TEST(PackImage, PicturesOfDifferentPacksAtTheSameOffsetKeepApart) {
    // A second pack must not get the first one's picture at the same place.
    TPngPack red, blue;
    ASSERT_TRUE(red.Load(pack({png(Red)}, {{-1, 0}})));
    ASSERT_TRUE(blue.Load(pack({png(Blue)}, {{-1, 0}})));
    EXPECT_EQ(colourOf(red, -1), Red);
    EXPECT_EQ(colourOf(blue, -1), Blue);
    // Asking red again after blue catches a picture kept by number or offset alone, as both are
    // equal in the two packs.
    EXPECT_EQ(colourOf(red, -1), Red);
}

TEST(PngPackTool, WritesFilesAndNumberedFoldersThatTheReaderLoads) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const std::string& name, const QByteArray& bytes) {
        const std::string path = dir.filePath(name);
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.constData(), bytes.size());
        EXPECT_TRUE(file.good()) << path;
        return path;
    };
    const std::string red = write("red.png", png(Red) + "trailing bytes after IEND");
    const std::string green = write("green.png", png(Green, 7, 1));
    std::filesystem::create_directories(dir.filePath("numbered"));
    write("numbered/51.png", png(Blue));
    write("numbered/-1.png", png(Red, 2, 2));
    write("numbered/7.png", png(Green));
    write("numbered/notes.png", png(Green));

    auto run = [&](const std::vector<std::string>& args) {
        testsupport::ChildProcess tool;
        EXPECT_TRUE(tool.start(QM_PNGPACK, args)) << tool.errorString();
        EXPECT_TRUE(tool.waitForFinished(30000));
        return tool.exitCode();
    };
    auto load = [&](const std::string& name) {
        const std::optional<std::string> bytes = platform::readFile(dir.filePath(name));
        EXPECT_TRUE(bytes) << name;
        TPngPack pack;
        EXPECT_TRUE(pack.Load(bytes.value_or(std::string())));
        return pack;
    };

    ASSERT_EQ(run({"-o", dir.filePath("a.pack"), "-1=" + red, "50=" + green}), 0);
    const TPngPack a = load("a.pack");
    // The argument order -1, 50 comes back reversed. The picture at offset 0 must be first in the
    // directory, because the backward walk stops at that record.
    EXPECT_EQ(numbers(a), (std::vector<qint32>{50, -1}));
    EXPECT_EQ(a.Entries().back().Offset, 0u);
    EXPECT_EQ(a.Entries().front().Offset, quint32(png(Red).size())); // trailing bytes dropped
    EXPECT_EQ(a.Entries().front().Reserved, 0u);
    EXPECT_EQ(colourOf(a, -1), Red);
    QImage image;
    skin::GetImage(a, 50, image);
    EXPECT_EQ(image.size(), QSize(7, 1));

    ASSERT_EQ(run({"-d", dir.filePath("numbered"), "-o", dir.filePath("b.pack")}), 0);
    const TPngPack b = load("b.pack");
    // Numeric order, not name order: by name 51.png would come before 7.png and the result would
    // be 7, 51, -1. notes.png has no number and is left out.
    EXPECT_EQ(numbers(b), (std::vector<qint32>{51, 7, -1}));
    EXPECT_EQ(colourOf(b, 51), Blue);
    EXPECT_EQ(colourOf(b, 7), Green);

    // A number given twice, a file that is no PNG and one cut to 40 bytes, just past the 33 bytes
    // of signature and IHDR, must each fail. All three name c.pack, so one check at the end covers
    // them.
    EXPECT_NE(run({"-o", dir.filePath("c.pack"), "1=" + red, "1=" + green}), 0);
    EXPECT_NE(run({"-o", dir.filePath("c.pack"), "1=" + write("bad.png", "not a png")}), 0);
    EXPECT_NE(run({"-o", dir.filePath("c.pack"), "1=" + write("cut.png", png(Red).left(40))}), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.filePath("c.pack")));
}
