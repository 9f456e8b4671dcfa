#include "PngPack.h"

#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "skin/ImageCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace skin {

namespace {

constexpr qsizetype DigestSize = 20;
constexpr qsizetype EntrySize = 12;

// A pack that cannot be trusted is not an error the caller could handle: the launcher cannot
// draw itself without it, so the process ends without a word, like for a missing resource.
[[noreturn]] void damaged() {
    platform::endProcess(1);
}

TEntry readEntry(const char* at) {
    TEntry entry;
    entry.Index = qFromLittleEndian<qint32>(at);
    entry.Reserved = qFromLittleEndian<quint32>(at + 4);
    entry.Offset = qFromLittleEndian<quint32>(at + 8);
    return entry;
}

// Decoded pictures of every pack loaded, by the pack's digest and the picture's offset.
ImageCache<QByteArray>& decodedCache() {
    static ImageCache<QByteArray> cache;
    return cache;
}

// The last pack parsed, by its stored bytes.
struct ParsedCache {
    QMutex mutex;
    QByteArray resource;
    QByteArray body;
    std::vector<TEntry> entries;
    QByteArray digest;
};

ParsedCache& parsedCache() {
    static ParsedCache cache;
    return cache;
}

QByteArray cacheKey(const QByteArray& digest, qsizetype offset) {
    return digest + QByteArray::number(offset);
}

} // namespace

TPngPack::TPngPack(int resourceId) {
    if (resourceId != NullId)
        Load(resourceId);
}

void TPngPack::Load(int resourceId) {
    if (resourceId == NullId)
        return;
    Load(platform::ResourceBlock::self(), resourceId);
}

void TPngPack::Load(const platform::ResourceBlock* block, int resourceId) {
    if (resourceId == NullId)
        return;
    if (!block)
        damaged();
    const auto resource = block->find(platform::ResourceBlock::RcData, resourceId);
    if (!resource)
        damaged();
    Load(*resource);
}

bool TPngPack::TryLoad(const platform::ResourceBlock* block, int resourceId) {
    const auto resource =
        block ? block->find(platform::ResourceBlock::RcData, resourceId) : std::nullopt;
    // An absent resource parses as an empty one, which is refused.
    return parse(resource.value_or(QByteArray()));
}

void TPngPack::Load(const QByteArray& resource) {
    if (!parse(resource))
        damaged();
}

bool TPngPack::parse(const QByteArray& resource) {
    FBody.clear();
    FEntries.clear();
    FDigest.clear();
    // Both windows load the same pack; the second load takes the first one's result.
    ParsedCache& cache = parsedCache();
    QMutexLocker lock(&cache.mutex);
    if (!cache.resource.isNull() && cache.resource == resource) {
        FBody = cache.body;
        FEntries = cache.entries;
        FDigest = cache.digest;
        return true;
    }
    lock.unlock();

    if (resource.size() < DigestSize)
        return false;
    const qsizetype bodySize = resource.size() - DigestSize;
    const char* trailer = resource.constData() + bodySize;
    QByteArray body(bodySize, Qt::Uninitialized);
    const char* in = resource.constData();
    char* out = body.data();
    // Key by key rather than byte by byte with a remainder: the pack is read at every start.
    for (qsizetype at = 0; at < bodySize; at += DigestSize) {
        const qsizetype n = std::min(DigestSize, bodySize - at);
        for (qsizetype i = 0; i < n; ++i)
            out[at + i] = static_cast<char>(in[at + i] ^ trailer[i]);
    }
    // Qt's own SHA-1: the first use of the crypto library's would cost more than the digest.
    if (std::memcmp(QCryptographicHash::hash(body, QCryptographicHash::Sha1).constData(), trailer,
                    DigestSize) != 0)
        return false;

    // Backward walk; a directory that runs out before an Offset-0 record would have us read in
    // front of the body, so such a pack counts as damaged too.
    std::vector<TEntry> entries;
    for (qsizetype at = bodySize - EntrySize;; at -= EntrySize) {
        if (at < 0)
            return false;
        entries.push_back(readEntry(body.constData() + at));
        if (entries.back().Offset == 0)
            break;
    }
    FBody = std::move(body);
    FEntries = std::move(entries);
    FDigest = QByteArray(trailer, DigestSize);

    lock.relock();
    cache.resource = resource;
    cache.body = FBody;
    cache.entries = FEntries;
    cache.digest = FDigest;
    return true;
}

const TEntry* TPngPack::find(qint32 index) const {
    for (const TEntry& entry : FEntries)
        if (entry.Index == index)
            return &entry;
    return nullptr;
}

qsizetype TPngPack::offsetOf(const TEntry& entry) const {
    // The PNG reader stops at IEND, so an image gets everything from its offset on.
    return qMin<qsizetype>(entry.Offset, FBody.size());
}

void TPngPack::GetImage(qint32 index, QImage& image) const {
    const TEntry* entry = find(index);
    if (!entry)
        throw SkinError(QStringLiteral("No such image!"));
    const qsizetype offset = offsetOf(*entry);
    const QByteArray key = cacheKey(FDigest, offset);
    if (QImage found = decodedCache().find(key); !found.isNull()) {
        image = std::move(found);
        return;
    }
    QByteArray tail = QByteArray::fromRawData(FBody.constData() + offset, FBody.size() - offset);
    QBuffer device(&tail);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "png");
    // Qt's own PNG reader only: probing would load every image plugin of the system.
    reader.setAutoDetectImageFormat(false);
    QImage decoded;
    if (!reader.read(&decoded))
        throw SkinError(reader.errorString());
    decodedCache().insert(key, decoded);
    image = std::move(decoded);
}

} // namespace skin
