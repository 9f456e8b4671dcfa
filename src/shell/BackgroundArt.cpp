/*
 * Loads the image pack and prepares its background picture for drawing. PrepareBackground takes
 * the two window regions from the alpha values and then premultiplies the colours; LoadLauncherArt
 * feeds it and records failures in its result.
 */
#include "BackgroundArt.h"

#include "PackPictures.h"
#include "PixelRegion.h"
#include "skin/PackImage.h"

#include <utility>

BackgroundArt PrepareBackground(QImage picture) {
    // In place when the picture is not shared.
    BackgroundArt art;
    // Four bytes per pixel with plain alpha, which the QRgb row pointer and the multiplication
    // below rely on.
    art.picture = std::move(picture).convertToFormat(QImage::Format_ARGB32);
    art.anyAlpha = regionWhere(art.picture, [](QRgb p) { return qAlpha(p) != 0; });
    art.halfOpaque = regionWhere(art.picture, [](QRgb p) { return qAlpha(p) >= 128; });
    const int width = art.picture.width();
    const int height = art.picture.height();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(art.picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned a = static_cast<unsigned>(qAlpha(row[x]));
            const auto mul = [a](int c) {
                // Adding 127 rounds to nearest: colour 3 at alpha 128 gives (384 + 127) / 255 = 2,
                // where plain division gives 1.
                return static_cast<int>((static_cast<unsigned>(c) * a + 127) / 255);
            };
            row[x] = qRgba(mul(qRed(row[x])), mul(qGreen(row[x])), mul(qBlue(row[x])),
                           static_cast<int>(a));
        }
    }
    // Changes just the format label; a conversion would multiply by alpha a second time.
    art.picture.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return art;
}

LauncherArt LoadLauncherArt(const platform::ResourceBlock* resources) {
    LauncherArt art;
    auto pack = std::make_shared<skin::TPngPack>();
    if (!pack->TryLoad(resources, 1))
        return art;
    // Stored before the picture is tried, so a bad background still leaves a usable pack.
    art.pack = std::move(pack);
    try {
        QImage picture;
        skin::GetImage(*art.pack, picture::Background, picture);
        art.background = PrepareBackground(std::move(picture));
    } catch (...) {
        art.backgroundError = std::current_exception();
    }
    return art;
}
