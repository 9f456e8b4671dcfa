#pragma once
// The background window's picture as it is drawn, and where the window is cut; the image pack
// read once at start, together with that picture.
#include "skin/PngPack.h"

#include <QImage>
#include <QRegion>

#include <exception>
#include <memory>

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

// Image pack 1 and the background prepared from its image -1. Read on a thread of its own while
// the launcher starts, so nothing here ends the process or shows a box.
struct LauncherArt {
    // Null when the pack is missing or damaged: the launcher cannot draw itself then.
    std::shared_ptr<const skin::TPngPack> pack;
    BackgroundArt background;
    // Why the background could not be made from a usable pack (no image -1, or not a PNG):
    // raised again where the window takes its picture.
    std::exception_ptr backgroundError;
};

LauncherArt LoadLauncherArt(const platform::ResourceBlock* resources);
