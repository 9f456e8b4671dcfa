#pragma once
// The background window's picture as it is drawn, and where the window is cut.
#include <QImage>
#include <QRegion>

struct BackgroundArt {
    QImage picture;     // premultiplied
    QRegion anyAlpha;   // pixels with any opacity: the cut under a compositor
    QRegion halfOpaque; // pixels at least half opaque: the cut without one
};

// Colour c of a pixel with alpha a becomes c·a/255, rounded.
BackgroundArt PrepareBackground(QImage picture);
