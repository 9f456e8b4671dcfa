#include "Manifest.h"

#include "engine/RunError.h"
#include "transfer/TextConvert.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

pugi::xml_parse_result ParseManifest(pugi::xml_document& doc, const QByteArray& body) {
    // The text ends at its first zero byte.
    const size_t length = ::strnlen(body.constData(), static_cast<size_t>(body.size()));
    return doc.load_buffer(body.constData(), length, pugi::parse_default, pugi::encoding_utf8);
}

int64_t ReadStamp(const char* text) {
    const QByteArray digits(text ? text : "");
    bool valid = !digits.isEmpty();
    uint64_t value = 0;
    int significant = 0;
    for (const char ch : digits) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else {
            valid = false;
            break;
        }
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 16) {
            valid = false;
            break;
        }
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    if (!valid)
        throw RunError(QStringLiteral("'0x") + QString::fromUtf8(digits) +
                       QStringLiteral("' is not a valid integer value"));
    return static_cast<int64_t>(value);
}

int64_t ReadSize(const pugi::xml_attribute& size) {
    return size.as_llong(0);
}

File ReadEntry(const pugi::xml_node& node) {
    const bool critical = std::strcmp(node.name(), "critical") == 0;
    const bool once = !node.attribute("once").empty();
    const QString path = Utf8ToText(node.attribute("path").value());
    File entry(critical, once, path, node.attribute("hash").value(),
               ReadSize(node.attribute("size")));
    StrongDigest sha256;
    if (ParseStrongDigest(node.attribute("sha256").value(), sha256))
        entry.sha256 = sha256;
    int64_t length;
    if (ParseLength(node.attribute("length").value(), length))
        entry.length = length;
    entry.exec = !node.attribute("exec").empty();
    return entry;
}

QString EntryProblem(const File& entry, const pugi::xml_node& node, bool requireSha256) {
    if (!IsSafeEntryPath(entry.path))
        return QStringLiteral("Invalid path \"%1\": it must stay inside the game folder.")
            .arg(entry.path);
    Digest digest;
    const char* hash = node.attribute("hash").value();
    if (!ParseDigest(hash, digest))
        return QStringLiteral("Invalid hash \"%1\" of \"%2\": it must be 32 hexadecimal digits.")
            .arg(QString::fromUtf8(hash), entry.path);
    if (entry.size == kNoTransfer)
        return QStringLiteral("Invalid size -1 of \"%1\".").arg(entry.path);
    // A signed list names every file by SHA-256; an unreadable length there is refused too.
    if (requireSha256 && !entry.sha256)
        return QStringLiteral("Invalid or missing SHA-256 of \"%1\": it must be 64 hexadecimal "
                              "digits.")
            .arg(entry.path);
    if (requireSha256 && entry.length == kUnknownLength && node.attribute("length"))
        return QStringLiteral("Invalid length of \"%1\": it must be a decimal number.")
            .arg(entry.path);
    return QString();
}

QString InstallStampPath(const QString& appDir, const QString& gamePath) {
    QString dir = appDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    const QString game = LocalPath(gamePath);
    return dir + game.left(game.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("data.dat");
}

bool ReadInstallStamp(const QString& path, int64_t& stamp) {
    stamp = 0;
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    // Something that is no readable file (a folder, say) is refused: guessing a stamp would
    // trigger or skip a full check wrongly.
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(8);
    if (bytes.isNull() && file.error() != QFileDevice::NoError)
        return false;
    uint64_t value = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    stamp = static_cast<int64_t>(value);
    return true;
}

void WriteInstallStamp(const QString& path, int64_t stamp) {
    const QByteArray fs = QFile::encodeName(path);
    const int fd = ::open(fs.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw RunError(QStringLiteral("Cannot create file \"%1\". %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(stamp) >> (8 * i));
    const ssize_t written = ::write(fd, bytes, sizeof bytes);
    ::close(fd);
    if (written != static_cast<ssize_t>(sizeof bytes))
        throw RunError(QStringLiteral("Stream write error"));
}

ManifestParts SplitManifest(const pugi::xml_document& doc) {
    ManifestParts parts;
    parts.stamp = doc.document_element().first_child();
    parts.firstEntry = parts.stamp.next_sibling();
    if (parts.firstEntry && std::strcmp(parts.firstEntry.name(), "self") == 0) {
        parts.self = parts.firstEntry;
        parts.firstEntry = parts.firstEntry.next_sibling();
    }
    return parts;
}

QString ReadEntries(pugi::xml_node first, bool complete, std::vector<File>& entries,
                    bool requireSha256) {
    for (pugi::xml_node node = first; node; node = node.next_sibling()) {
        File entry = ReadEntry(node);
        const QString problem = EntryProblem(entry, node, requireSha256);
        if (!problem.isEmpty() && !complete && !node.next_sibling())
            break;
        if (!problem.isEmpty())
            return problem;
        entries.push_back(std::move(entry));
    }
    return QString();
}
