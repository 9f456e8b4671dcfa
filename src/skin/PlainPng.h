#pragma once
// Decodes the commonest kind of picture, 8-bit RGBA PNG, with libpng alone: usable before the
// application object exists, when Qt's image reader is not yet safe to use. The pixels are
// the ones Qt's reader gives (QImage::Format_ARGB32, no gamma applied); the colour space it
// notes from a gAMA chunk is not kept.
#include <QByteArrayView>
#include <QImage>

namespace skin {

// The picture starting at `data` (bytes after its IEND are ignored); a null image for any
// other kind of picture or on any error, which Qt's reader then meets and reports.
QImage decodePlainRgbaPng(QByteArrayView data);

} // namespace skin
