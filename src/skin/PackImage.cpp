#include "PackImage.h"

#include "skin/ImageCache.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace skin {

namespace {

// Decoded pictures of every pack loaded, by the pack's digest and the picture's offset.
ImageCache<QByteArray>& decodedCache() {
    static ImageCache<QByteArray> cache;
    return cache;
}

QByteArray cacheKey(const std::string& digest, size_t offset) {
    return QByteArray(digest.data(), static_cast<qsizetype>(digest.size())) +
           QByteArray::number(static_cast<qulonglong>(offset));
}

} // namespace

void GetImage(const TPngPack& pack, int32_t index, QImage& image) {
    const std::string_view png = pack.GetPng(index);
    const size_t offset = pack.Body().size() - png.size();
    const QByteArray key = cacheKey(pack.Digest(), offset);
    if (QImage found = decodedCache().find(key); !found.isNull()) {
        image = std::move(found);
        return;
    }
    QByteArray tail = QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer device(&tail);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "png");
    // Qt's own PNG reader only: probing would load every image plugin of the system.
    reader.setAutoDetectImageFormat(false);
    QImage decoded;
    if (!reader.read(&decoded))
        throw SkinError(reader.errorString().toStdString());
    decodedCache().insert(key, decoded);
    image = std::move(decoded);
}

} // namespace skin
