#pragma once
// A picture to be filled at once, such as a decoded one; from a megabyte on (a window's size) in
// memory that is quick to fill (platform/LargeMemory), in Qt's own below.
#include <QImage>

namespace skin {

// Pixels of 8 bits or more without a colour table. A null image for other formats and when the
// memory cannot be had; its pixels are zero otherwise.
QImage makeLargeImage(QSize size, QImage::Format format);

} // namespace skin
