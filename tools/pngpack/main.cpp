// qm-pngpack: writes an image pack from numbered PNG files.
//
//   qm-pngpack -o skin.pack [-d FOLDER] [NUMBER=FILE ...]
//
// NUMBER=FILE adds FILE as image NUMBER (negative numbers too: -1=bg.png). -d adds every
// FOLDER/<NUMBER>.png in ascending order of number. The first image given is stored first, at
// offset 0. Pack layout: the PNG datastreams, then the directory of 12-byte records
// (Index int32, Reserved uint32 = 0, Offset uint32, little-endian) with the offset-0 record
// first and ending at the body's last byte; the body is XOR-ed with its SHA-1 digest cycled
// and the digest follows it.
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

struct Image {
    qint32 number = 0;
    QString path;
    QByteArray png;
};

void fail(const QString& message) {
    std::fprintf(stderr, "qm-pngpack: %s\n", qPrintable(message));
    std::exit(2);
}

void usage() {
    std::fprintf(stderr, "usage: qm-pngpack -o OUT.pack [-d FOLDER] [NUMBER=FILE.png ...]\n");
    std::exit(2);
}

// The datastream from the signature through IEND. The reader relies on IEND to find the end
// of each image, so a file without one is refused; bytes after IEND are dropped.
QByteArray pngDatastream(const QByteArray& file, const QString& path) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!file.startsWith(signature))
        fail(QStringLiteral("%1: not a PNG file").arg(path));
    qsizetype at = signature.size();
    while (at + 12 <= file.size()) {
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at);
        if (length > quint32(file.size() - at - 12))
            break;
        const QByteArray type = file.mid(at + 4, 4);
        at += 12 + qsizetype(length);
        if (type == "IEND")
            return file.left(at);
    }
    fail(QStringLiteral("%1: PNG datastream is truncated (no IEND chunk)").arg(path));
    return {};
}

QByteArray buildPack(const std::vector<Image>& images) {
    QByteArray body;
    QByteArray directory;
    for (const Image& image : images) {
        if (body.size() > qsizetype(UINT32_MAX))
            fail(QStringLiteral("pack too large"));
        char record[12];
        qToLittleEndian<qint32>(image.number, record);
        qToLittleEndian<quint32>(0, record + 4);
        qToLittleEndian<quint32>(quint32(body.size()), record + 8);
        directory.append(record, sizeof record);
        body.append(image.png);
    }
    body.append(directory);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(body[i] ^ digest[i % digest.size()]);
    return body + digest;
}

bool parseNumber(const QString& text, qint32* number) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < INT32_MIN || value > INT32_MAX)
        return false;
    *number = qint32(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString output;
    std::vector<Image> images;
    static const QRegularExpression entryPattern(QStringLiteral("^(-?[0-9]+)=(.+)$"));

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto entry = entryPattern.match(arg);
        if (entry.hasMatch()) {
            Image image;
            if (!parseNumber(entry.captured(1), &image.number))
                fail(QStringLiteral("bad image number in %1").arg(arg));
            image.path = entry.captured(2);
            images.push_back(image);
        } else if (arg == QLatin1String("-o") && i + 1 < args.size()) {
            output = args[++i];
        } else if (arg == QLatin1String("-d") && i + 1 < args.size()) {
            const QDir folder(args[++i]);
            if (!folder.exists())
                fail(QStringLiteral("%1: no such folder").arg(folder.path()));
            std::map<qint32, QString> numbered;
            for (const QString& name : folder.entryList({QStringLiteral("*.png")}, QDir::Files)) {
                qint32 number = 0;
                if (parseNumber(name.chopped(4), &number))
                    numbered[number] = folder.filePath(name);
            }
            for (const auto& [number, path] : numbered)
                images.push_back(Image{number, path, {}});
        } else {
            usage();
        }
    }
    if (output.isEmpty() || images.empty())
        usage();

    std::vector<qint32> numbers;
    for (Image& image : images) {
        // A duplicate would silently hide one of the two images (the later record wins).
        if (std::find(numbers.begin(), numbers.end(), image.number) != numbers.end())
            fail(QStringLiteral("image number %1 given twice").arg(image.number));
        numbers.push_back(image.number);
        QFile file(image.path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("%1: %2").arg(image.path, file.errorString()));
        image.png = pngDatastream(file.readAll(), image.path);
    }

    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly))
        fail(QStringLiteral("%1: %2").arg(output, out.errorString()));
    out.write(buildPack(images));
    if (!out.commit())
        fail(QStringLiteral("%1: %2").arg(output, out.errorString()));
    return 0;
}
