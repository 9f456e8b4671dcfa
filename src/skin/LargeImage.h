#pragma once
// A picture of a window's size or more, in memory that is quick to fill (platform/LargeMemory).
#include <QImage>

namespace skin {

// Pixels of 8 bits or more without a colour table. A null image for other formats and when the
// memory cannot be had; its pixels are zero otherwise.
QImage makeLargeImage(QSize size, QImage::Format format);

} // namespace skin
