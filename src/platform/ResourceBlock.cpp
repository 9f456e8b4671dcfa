#include "ResourceBlock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Block layout (all integers little-endian):
//
//   [resource data ...][directory][trailer]
//
//   directory: u32 count, then per resource:
//              u16 type length, type (UTF-8), u16 name length, name (UTF-8),
//              u64 offset of the data from the block's first byte, u64 data size
//   trailer (40 bytes, the file's last bytes):
//              8 bytes magic "QMRSRC01", u64 block length (trailer included),
//              u64 directory offset from the block's first byte,
//              16 bytes MD5 of the block's bytes before the trailer
//
// A reader checks the trailer, the digest and every length against the block's bounds before it
// touches anything, so a damaged or truncated block is refused as a whole.

namespace platform {

namespace {

constexpr char kMagic[8] = {'Q', 'M', 'R', 'S', 'R', 'C', '0', '1'};
constexpr qsizetype kTrailerSize = 8 + 8 + 8 + 16;

quint64 readU64(const char* p) {
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

quint32 readU32(const char* p) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

quint16 readU16(const char* p) {
    return static_cast<quint16>(static_cast<unsigned char>(p[0]) |
                                (static_cast<unsigned char>(p[1]) << 8));
}

void appendLe(QByteArray& out, quint64 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Sequential reader confined to [pos, end).
class Cursor {
public:
    Cursor(const char* base, quint64 pos, quint64 end) : base_(base), pos_(pos), end_(end) {}
    bool take(quint64 n, const char** out) {
        if (n > end_ - pos_)
            return false;
        *out = base_ + pos_;
        pos_ += n;
        return true;
    }

private:
    const char* base_;
    quint64 pos_;
    quint64 end_;
};

bool fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

// The block's length as the trailer at the end of a file of `fileSize` bytes gives it, or -1
// when the trailer is not well-formed or claims more than the file holds.
qint64 blockLength(const char* trailer, qint64 fileSize) {
    if (fileSize < kTrailerSize || std::memcmp(trailer, kMagic, sizeof kMagic) != 0)
        return -1;
    const quint64 length = readU64(trailer + 8);
    if (length < static_cast<quint64>(kTrailerSize) || length > static_cast<quint64>(fileSize))
        return -1;
    return static_cast<qint64>(length);
}

// Where the block starts in `fileBytes`, or -1 when the file has no well-formed trailer.
qsizetype blockStart(const QByteArray& fileBytes) {
    if (fileBytes.size() < kTrailerSize)
        return -1;
    const qint64 length =
        blockLength(fileBytes.constData() + fileBytes.size() - kTrailerSize, fileBytes.size());
    return length < 0 ? -1 : fileBytes.size() - static_cast<qsizetype>(length);
}

} // namespace

std::optional<ResourceBlock> ResourceBlock::parse(const QByteArray& fileBytes, QString* error) {
    return parse(fileBytes, error, Storage::Copies);
}

std::optional<ResourceBlock> ResourceBlock::parse(const QByteArray& fileBytes, QString* error,
                                                  Storage storage) {
    const qsizetype start = blockStart(fileBytes);
    if (start < 0) {
        fail(error, QStringLiteral("no resource block"));
        return std::nullopt;
    }
    const char* block = fileBytes.constData() + start;
    const quint64 length = static_cast<quint64>(fileBytes.size() - start);
    const quint64 bodyEnd = length - kTrailerSize;
    const char* trailer = block + bodyEnd;
    const quint64 dirOffset = readU64(trailer + 16);
    if (dirOffset > bodyEnd) {
        fail(error, QStringLiteral("resource directory out of bounds"));
        return std::nullopt;
    }
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(block, static_cast<qsizetype>(bodyEnd)), QCryptographicHash::Md5);
    if (std::memcmp(digest.constData(), trailer + 24, 16) != 0) {
        fail(error, QStringLiteral("resource block damaged (digest mismatch)"));
        return std::nullopt;
    }

    ResourceBlock result;
    Cursor cur(block, dirOffset, bodyEnd);
    const char* p = nullptr;
    if (!cur.take(4, &p)) {
        fail(error, QStringLiteral("resource directory truncated"));
        return std::nullopt;
    }
    const quint32 count = readU32(p);
    for (quint32 i = 0; i < count; ++i) {
        const char* typeBytes = nullptr;
        const char* nameBytes = nullptr;
        const char* sizes = nullptr;
        if (!cur.take(2, &p) || !cur.take(readU16(p), &typeBytes)) {
            fail(error, QStringLiteral("resource directory truncated"));
            return std::nullopt;
        }
        const quint16 typeLen = readU16(p);
        if (!cur.take(2, &p) || !cur.take(readU16(p), &nameBytes) || !cur.take(16, &sizes)) {
            fail(error, QStringLiteral("resource directory truncated"));
            return std::nullopt;
        }
        const quint16 nameLen = readU16(p);
        const quint64 offset = readU64(sizes);
        const quint64 size = readU64(sizes + 8);
        if (offset > dirOffset || size > dirOffset - offset) {
            fail(error, QStringLiteral("resource data out of bounds"));
            return std::nullopt;
        }
        const qsizetype dataSize = static_cast<qsizetype>(size);
        result.resources_.push_back(
            Resource{QString::fromUtf8(typeBytes, typeLen), QString::fromUtf8(nameBytes, nameLen),
                     storage == Storage::Views ? QByteArray::fromRawData(block + offset, dataSize)
                                               : QByteArray(block + offset, dataSize)});
    }
    return result;
}

std::optional<ResourceBlock> ResourceBlock::readFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, file.errorString());
        return std::nullopt;
    }
    // The trailer first, then the block it measures: the program's own bytes are not read.
    // parse() checks all of it again.
    const qint64 size = file.size();
    if (size >= kTrailerSize && file.seek(size - kTrailerSize)) {
        const QByteArray trailer = file.read(kTrailerSize);
        const qint64 length =
            trailer.size() == kTrailerSize ? blockLength(trailer.constData(), size) : -1;
        if (length >= 0 && file.seek(size - length))
            return parse(file.read(length), error);
    }
    fail(error, QStringLiteral("no resource block"));
    return std::nullopt;
}

std::optional<ResourceBlock> ResourceBlock::mapSelf() {
    // Mapped, not read: only the pages touched are brought in, from the page cache, and the
    // resources are views of the mapping, which stays for the life of the process. The
    // executable is replaced by renaming a new file over it, never rewritten in place.
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    char trailer[kTrailerSize];
    void* mapping = MAP_FAILED;
    qsizetype start = 0, mapStart = 0, length = 0;
    if (::fstat(fd, &info) == 0 && info.st_size >= kTrailerSize &&
        ::pread(fd, trailer, sizeof trailer, info.st_size - kTrailerSize) == kTrailerSize) {
        if (const qint64 claimed = blockLength(trailer, info.st_size); claimed >= 0) {
            length = static_cast<qsizetype>(claimed);
            start = static_cast<qsizetype>(info.st_size) - length;
            const auto page = static_cast<qsizetype>(::sysconf(_SC_PAGESIZE));
            mapStart = start / page * page;
            mapping = ::mmap(nullptr, static_cast<size_t>(info.st_size - mapStart), PROT_READ,
                             MAP_PRIVATE, fd, mapStart);
        }
    }
    ::close(fd);
    if (mapping == MAP_FAILED)
        return std::nullopt;
    const char* block = static_cast<const char*>(mapping) + (start - mapStart);
    std::optional<ResourceBlock> result =
        parse(QByteArray::fromRawData(block, length), nullptr, Storage::Views);
    if (!result)
        ::munmap(mapping, static_cast<size_t>(info.st_size - mapStart));
    return result;
}

const ResourceBlock* ResourceBlock::self() {
    static const std::optional<ResourceBlock> block = mapSelf();
    return block ? &*block : nullptr;
}

std::optional<QByteArray> ResourceBlock::find(const QString& type, const QString& name) const {
    for (const Resource& r : resources_)
        if (r.type.compare(type, Qt::CaseInsensitive) == 0 &&
            r.name.compare(name, Qt::CaseInsensitive) == 0)
            return r.data;
    return std::nullopt;
}

void ResourceBlock::set(const QString& type, const QString& name, const QByteArray& data) {
    for (Resource& r : resources_)
        if (r.type.compare(type, Qt::CaseInsensitive) == 0 &&
            r.name.compare(name, Qt::CaseInsensitive) == 0) {
            r.data = data;
            return;
        }
    resources_.push_back(Resource{type, name, data});
}

bool ResourceBlock::remove(const QString& type, const QString& name) {
    for (auto it = resources_.begin(); it != resources_.end(); ++it)
        if (it->type.compare(type, Qt::CaseInsensitive) == 0 &&
            it->name.compare(name, Qt::CaseInsensitive) == 0) {
            resources_.erase(it);
            return true;
        }
    return false;
}

QByteArray ResourceBlock::serialize() const {
    QByteArray out;
    std::vector<quint64> offsets;
    for (const Resource& r : resources_) {
        offsets.push_back(static_cast<quint64>(out.size()));
        out.append(r.data);
    }
    const quint64 dirOffset = static_cast<quint64>(out.size());
    appendLe(out, resources_.size(), 4);
    for (size_t i = 0; i < resources_.size(); ++i) {
        const QByteArray type = resources_[i].type.toUtf8().left(0xffff);
        const QByteArray name = resources_[i].name.toUtf8().left(0xffff);
        appendLe(out, static_cast<quint64>(type.size()), 2);
        out.append(type);
        appendLe(out, static_cast<quint64>(name.size()), 2);
        out.append(name);
        appendLe(out, offsets[i], 8);
        appendLe(out, static_cast<quint64>(resources_[i].data.size()), 8);
    }
    const QByteArray digest = QCryptographicHash::hash(out, QCryptographicHash::Md5);
    const quint64 length = static_cast<quint64>(out.size() + kTrailerSize);
    out.append(kMagic, sizeof kMagic);
    appendLe(out, length, 8);
    appendLe(out, dirOffset, 8);
    out.append(digest);
    return out;
}

QByteArray ResourceBlock::stripBlock(const QByteArray& fileBytes) {
    const qsizetype start = blockStart(fileBytes);
    return start < 0 ? fileBytes : fileBytes.left(start);
}

bool ResourceBlock::writeToFile(const QString& path, QString* error) const {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("%1: %2").arg(path, in.errorString()));
    const QByteArray original = in.readAll();
    in.close();
    const QFileDevice::Permissions mode = QFileInfo(path).permissions();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("%1: %2").arg(path, out.errorString()));
    out.write(stripBlock(original));
    out.write(serialize());
    if (!out.commit())
        return fail(error, QStringLiteral("%1: %2").arg(path, out.errorString()));
    QFile::setPermissions(path, mode);
    return true;
}

} // namespace platform
