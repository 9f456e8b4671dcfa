#include "PackImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace skin {

void GetImage(const TPngPack& pack, int32_t index, QImage& image) {
    const std::string_view png = pack.GetPng(index);
    QByteArray tail = QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer device(&tail);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "png");
    // Qt's own PNG reader only: probing would load every image plugin of the system.
    reader.setAutoDetectImageFormat(false);
    QImage decoded;
    if (!reader.read(&decoded))
        throw SkinError(reader.errorString().toStdString());
    image = std::move(decoded);
}

} // namespace skin
