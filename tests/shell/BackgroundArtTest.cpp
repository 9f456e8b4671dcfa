// The background window's picture: premultiplied with rounding, and its two cuts.
#include "shell/BackgroundArt.h"
#include "LauncherTestSupport.h"
#include "platform/ResourceBlock.h"
#include "skin/SkinError.h"

#include <gtest/gtest.h>

namespace {

TEST(BackgroundArt, PreparedBackgroundIsPremultipliedWithRoundingAndCutAtTwoLevels) {
    // The same colour at three alpha values: fully transparent, and one on either side of the
    // half-way cut.
    QImage picture(3, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(255, 128, 1, 0));
    picture.setPixel(1, 0, qRgba(255, 128, 1, 127));
    picture.setPixel(2, 0, qRgba(255, 128, 1, 128));
    const BackgroundArt art = PrepareBackground(picture);
    ASSERT_EQ(art.picture.format(), QImage::Format_ARGB32_Premultiplied);
    // Reads the stored bytes directly, since pixel() would convert a premultiplied value back.
    const auto* row = reinterpret_cast<const QRgb*>(art.picture.constScanLine(0));
    EXPECT_EQ(row[0], qRgba(0, 0, 0, 0));
    EXPECT_EQ(row[1], qRgba(127, 64, 0, 127)); // 128·127/255 = 63.75, 1·127/255 = 0.498
    EXPECT_EQ(row[2], qRgba(128, 64, 1, 128)); // 255·128/255, 64.25, 0.502
    // Alpha 0 is outside and 127 inside, so the region starts at x = 1 and is 2 wide.
    EXPECT_EQ(art.anyAlpha, QRegion(1, 0, 2, 1));
    // The cut lies between 127 and 128: only the last pixel belongs to it.
    EXPECT_EQ(art.halfOpaque, QRegion(2, 0, 1, 1));
    EXPECT_EQ(picture.pixel(1, 0), qRgba(255, 128, 1, 127)) << "a shared picture is not changed";
}

// Read on a thread of its own while the launcher starts: it must neither end the process nor
// pass off a damaged pack as a picture, and a pack without a background is still handed over.
TEST(BackgroundArt, LoadedWithPackOneFromImageMinusOneNoPackWhenDamagedErrorWhenAbsent) {
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(200, 100, 50, 128));
    picture.setPixel(1, 0, qRgba(10, 20, 30, 255));
    // Stores the pack as the RcData resource named 1.
    const auto blockWith = [](const std::string& pack) {
        platform::ResourceBlock block;
        block.set(platform::ResourceBlock::RcData, "1", pack);
        return block;
    };

    // Image number -1 is the one used as background.
    const platform::ResourceBlock good = blockWith(launchertest::makePack({{-1, picture}}));
    const LauncherArt art = LoadLauncherArt(&good);
    ASSERT_NE(art.pack, nullptr);
    EXPECT_EQ(art.pack->Entries().size(), 1u);
    EXPECT_EQ(art.background.picture, PrepareBackground(picture).picture);
    // Alpha 128 and 255 both reach the half-way cut, so the region covers both pixels.
    EXPECT_EQ(art.background.halfOpaque, QRegion(0, 0, 2, 1));
    EXPECT_FALSE(art.backgroundError);

    std::string damagedPack = launchertest::makePack({{-1, picture}});
    // XOR with 1 changes the byte whatever its value is, and this single flipped bit must be
    // enough to refuse the whole pack.
    damagedPack[10] = static_cast<char>(damagedPack[10] ^ 1);
    const platform::ResourceBlock damaged = blockWith(damagedPack);
    for (const platform::ResourceBlock* block :
         {&damaged, static_cast<const platform::ResourceBlock*>(nullptr)}) {
        // A damaged pack and a missing block look the same to the caller: no pack, a null picture
        // and nothing thrown.
        const LauncherArt none = LoadLauncherArt(block);
        EXPECT_EQ(none.pack, nullptr);
        EXPECT_TRUE(none.background.picture.isNull());
    }

    // Image 150 makes the pack valid, but there is no -1 in it.
    const platform::ResourceBlock without = blockWith(launchertest::makePack({{150, picture}}));
    const LauncherArt noBackground = LoadLauncherArt(&without);
    ASSERT_NE(noBackground.pack, nullptr);
    EXPECT_TRUE(noBackground.background.picture.isNull());
    // Has to be asserted first, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(noBackground.backgroundError);
    // The error is carried in the result and surfaces only when the receiver rethrows it.
    EXPECT_THROW(std::rethrow_exception(noBackground.backgroundError), skin::SkinError);
}

} // namespace
