#include "LargeImage.h"

#include "platform/LargeMemory.h"

namespace skin {

namespace {

constexpr qsizetype kLargeBytes = qsizetype(1) << 20;

} // namespace

QImage makeLargeImage(QSize size, QImage::Format format) {
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Formats with a colour table are left out: the table would start empty.
    if (size.isEmpty() || depth < 8 || format == QImage::Format_Invalid ||
        format == QImage::Format_Indexed8)
        return QImage();
    // Rows aligned to 32 bits, as Qt's own images.
    const qsizetype bytesPerLine = (qsizetype(size.width()) * depth + 31) / 32 * 4;
    const qsizetype bytes = bytesPerLine * size.height();
    if (bytesPerLine / 4 > (qsizetype(1) << 28) || bytes / bytesPerLine != size.height())
        return QImage();
    // A small picture is not worth a mapping of its own.
    if (bytes < kLargeBytes) {
        QImage image(size, format);
        image.fill(0);
        return image;
    }
    auto* block = new platform::LargeBlock(platform::allocateLarge(std::size_t(bytes)));
    if (!block->data) {
        delete block;
        return QImage();
    }
    return QImage(
        static_cast<uchar*>(block->data), size.width(), size.height(), bytesPerLine, format,
        [](void* info) {
            auto* owned = static_cast<platform::LargeBlock*>(info);
            platform::releaseLarge(*owned);
            delete owned;
        },
        block);
}

} // namespace skin
