#pragma once
// The background window's picture as it is drawn, and where the window is cut.
#include <QImage>
#include <QRegion>

namespace platform {
class ResourceBlock;
}

struct BackgroundArt {
    QImage picture;     // premultiplied
    QRegion anyAlpha;   // pixels with any opacity: the cut under a compositor
    QRegion halfOpaque; // pixels at least half opaque: the cut without one
};

// Colour c of a pixel with alpha a becomes c·a/255, rounded.
BackgroundArt PrepareBackground(QImage picture);

// Image -1 of the block's pack 1, prepared. Throws SkinError when the pack holds no such image;
// empty when the pack is damaged, which the window's own load of the pack reports.
BackgroundArt LoadBackgroundArt(const platform::ResourceBlock* resources);
