#pragma once
// Pictures of the image pack as the widgets draw them: the pack's PNG bytes decoded.
#include "skin/PngPack.h"

#include <QImage>

#include <cstdint>

namespace skin {

// Replaces `image` by image `index` of `pack`. Throws SkinError "No such image!" when no record
// carries the number, or the PNG reader's message when the record does not start a readable
// PNG; `image` is left as it was then. Each call decodes anew: whoever needs a picture often
// keeps it.
void GetImage(const TPngPack& pack, int32_t index, QImage& image);

} // namespace skin
