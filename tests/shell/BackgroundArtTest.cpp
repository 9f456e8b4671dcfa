// The background window's picture: premultiplied with rounding, and its two cuts.
#include "shell/BackgroundArt.h"
#include "LauncherTestSupport.h"
#include "platform/ResourceBlock.h"
#include "skin/SkinError.h"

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

// Loaded on a thread of its own while the launcher starts: it must neither end the process nor
// pass off a damaged pack as a picture.
TEST(BackgroundArt, LoadedFromPackOneImageMinusOneEmptyWhenDamagedThrowsWhenAbsent) {
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(200, 100, 50, 128));
    picture.setPixel(1, 0, qRgba(10, 20, 30, 255));
    const auto blockWith = [](const std::string& pack) {
        platform::ResourceBlock block;
        block.set(platform::ResourceBlock::RcData, "1", pack);
        return block;
    };

    const platform::ResourceBlock good = blockWith(launchertest::makePack({{-1, picture}}));
    const BackgroundArt art = LoadBackgroundArt(&good);
    EXPECT_EQ(art.picture, PrepareBackground(picture).picture);
    EXPECT_EQ(art.halfOpaque, QRegion(0, 0, 2, 1));

    std::string damagedPack = launchertest::makePack({{-1, picture}});
    damagedPack[10] = static_cast<char>(damagedPack[10] ^ 1);
    const platform::ResourceBlock damaged = blockWith(damagedPack);
    EXPECT_TRUE(LoadBackgroundArt(&damaged).picture.isNull());
    EXPECT_TRUE(LoadBackgroundArt(nullptr).picture.isNull());

    const platform::ResourceBlock without = blockWith(launchertest::makePack({{150, picture}}));
    EXPECT_THROW(LoadBackgroundArt(&without), skin::SkinError);
}

} // namespace
