// The background window's picture: premultiplied with rounding, and its two cuts.
#include "shell/BackgroundArt.h"

#include <gtest/gtest.h>

namespace {

TEST(BackgroundArt, PreparedBackgroundIsPremultipliedWithRoundingAndCutAtTwoLevels) {
    QImage picture(3, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(255, 128, 1, 0));
    picture.setPixel(1, 0, qRgba(255, 128, 1, 127));
    picture.setPixel(2, 0, qRgba(255, 128, 1, 128));
    const BackgroundArt art = PrepareBackground(picture);
    ASSERT_EQ(art.picture.format(), QImage::Format_ARGB32_Premultiplied);
    const auto* row = reinterpret_cast<const QRgb*>(art.picture.constScanLine(0));
    EXPECT_EQ(row[0], qRgba(0, 0, 0, 0));
    EXPECT_EQ(row[1], qRgba(127, 64, 0, 127)); // 128·127/255 = 63.75, 1·127/255 = 0.498
    EXPECT_EQ(row[2], qRgba(128, 64, 1, 128)); // 255·128/255, 64.25, 0.502
    EXPECT_EQ(art.anyAlpha, QRegion(1, 0, 2, 1));
    EXPECT_EQ(art.halfOpaque, QRegion(2, 0, 1, 1));
    EXPECT_EQ(picture.pixel(1, 0), qRgba(255, 128, 1, 127)) << "a shared picture is not changed";
}

} // namespace
