// The Windows launcher's pieces under Wine: pictures decoded by the system and blended as the
// window does, the skinned button's states, the status label's variable part, the embedded
// font's family name and calls onto the window's thread.
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "shell/win/Fonts.h"
#include "shell/win/ImgBtn.h"
#include "shell/win/PngDecoder.h"
#include "shell/win/Raster.h"
#include "shell/win/WinUiThread.h"
#include "shell/win/WinViews.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

std::string sourceFile(const std::string& relative) {
    return platform::readFile(std::string(QM_TEST_SOURCE_DIR) + "/" + relative).value_or("");
}

} // namespace

TEST(WinRaster, PremultipliesRoundingToNearestAndBlendsOverAnOpaqueSurface) {
    Raster picture(4, 1);
    picture.pixels = {argb(255, 200, 100, 0), argb(128, 255, 1, 100), argb(0, 255, 255, 255),
                      argb(1, 255, 128, 127)};
    const Raster premultiplied = picture.premultiplied();
    EXPECT_EQ(premultiplied.pixels[0], argb(255, 200, 100, 0));
    // (c * a + 127) / 255: 255 -> 128, 1 -> 1, 100 -> 50.
    EXPECT_EQ(premultiplied.pixels[1], argb(128, 128, 1, 50));
    EXPECT_EQ(premultiplied.pixels[2], 0u);
    EXPECT_EQ(premultiplied.pixels[3], argb(1, 1, 1, 0));
    EXPECT_TRUE(picture.hasTransparency());
    EXPECT_FALSE(picture.opaque().hasTransparency());
    EXPECT_EQ(picture.opaque().pixels[2], argb(255, 255, 255, 255));

    std::vector<uint32_t> bits(4, argb(255, 0, 0, 0));
    Surface surface{bits.data(), 4, {0, 0, 4, 1}};
    blendOver(surface, picture, 0, 0, {0, 0, 4, 1});
    EXPECT_EQ(bits[0], argb(255, 200, 100, 0));
    EXPECT_EQ(bits[1], argb(255, 128, 1, 50)); // half of each over black
    EXPECT_EQ(bits[2], argb(255, 0, 0, 0));    // fully transparent: untouched
    // Nothing outside the clip is touched.
    std::vector<uint32_t> clipped(4, 7);
    Surface narrow{clipped.data(), 4, {1, 0, 2, 1}};
    copyOpaque(narrow, picture, 0, 0, {0, 0, 4, 1});
    EXPECT_EQ(clipped[0], 7u);
    EXPECT_EQ(clipped[1], argb(255, 255, 1, 100));
    EXPECT_EQ(clipped[2], 7u);
}

TEST(WinPngDecoder, DecodesTheSkinsPicturesWithAlphaAndRefusesOtherBytes) {
    PngDecoder decoder;
    const Raster start = decoder.decode(sourceFile("resources/skin/pack/56.png"));
    ASSERT_EQ(start.width, 146);
    ASSERT_EQ(start.height, 109);
    const Raster background = decoder.decode(sourceFile("resources/skin/pack/-1.png"));
    EXPECT_EQ(background.width, 800);
    EXPECT_EQ(Raster::alphaOf(background.at(0, 0)), 0); // a corner outside the frame
    EXPECT_EQ(Raster::alphaOf(background.at(400, 300)), 255);
    EXPECT_TRUE(decoder.decode("not a picture").empty());
    EXPECT_TRUE(decoder.decode("").empty());
}

TEST(WinImgBtn, ShowsEachStatesPictureAsPressesAndThePointerComeAndGo) {
    const auto picture = [](uint32_t colour) { return Raster(2, 2, colour); };
    const uint32_t up = argb(255, 1, 0, 0), over = argb(255, 2, 0, 0), down = argb(255, 3, 0, 0),
                   dis = argb(255, 4, 0, 0);
    TImgBtn button;
    button.SetAutoSize(true);
    button.SetUpPict(picture(up));
    button.SetOverPict(picture(over));
    button.SetDownPict(picture(down));
    button.SetDisPict(picture(dis));
    const auto shown = [&] { return button.Picture().empty() ? 0u : button.Picture().pixels[0]; };

    button.mouseEnter();
    EXPECT_EQ(shown(), over);
    button.mouseDown(true);
    EXPECT_EQ(shown(), down);
    button.mouseLeave(); // pressed: the pointer leaving changes nothing
    EXPECT_EQ(shown(), down);
    button.mouseUp(true); // back to normal, not hover, whatever the pointer does
    EXPECT_EQ(shown(), up);
    EXPECT_EQ(button.State(), ibsUp);
    button.mouseDown(false); // another button: nothing
    EXPECT_EQ(shown(), up);

    button.setEnabled(false);
    EXPECT_EQ(shown(), dis);
    EXPECT_EQ(button.State(), ibsDisabled);
    button.mouseEnter();
    button.mouseDown(true);
    EXPECT_EQ(shown(), dis);
    button.mouseUp(true);
    button.setEnabled(true);
    EXPECT_EQ(shown(), up);
    // AutoSize: the control takes the size of the picture on show.
    button.SetPicture(Raster(5, 3, up));
    EXPECT_EQ(button.rect().width(), 5);
    EXPECT_EQ(button.rect().height(), 3);
    // The tick shows the state's picture again.
    button.OnTimer();
    EXPECT_EQ(button.rect().width(), 2);
}

TEST(WinImgBtn, DerivesFramesFromAStripOfXorBandsAndReportsAPictureOfAnotherSize) {
    platform::RecordingMessageSink boxes;
    platform::ScopedMessageSink scoped(&boxes);
    TImgBtn button;
    button.setName("StartBtn");
    button.setRect({0, 0, 3, 2});
    button.SetFramesCount(2);
    // Band 0 red with alpha 200, band 1 (255, 255, 0) with another alpha: frame 1 is green with
    // band 0's alpha.
    Raster strip(3, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            strip.at(x, y) = y < 2 ? argb(200, 255, 0, 0) : argb(7, 255, 255, 0);
    button.SetUpPict(strip);
    const std::vector<Raster>& frames = button.Frames(ibsUp);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].pixels, std::vector<uint32_t>(6, argb(200, 255, 0, 0)));
    EXPECT_EQ(frames[1].pixels, std::vector<uint32_t>(6, argb(200, 0, 255, 0)));
    button.SetUpPict(strip); // derived again, not appended
    EXPECT_EQ(button.Frames(ibsUp).size(), 2u);
    // The tick shows the current frame and steps on.
    button.OnTimer();
    EXPECT_EQ(button.Picture().pixels[0], argb(200, 255, 0, 0));
    button.OnTimer();
    EXPECT_EQ(button.Picture().pixels[0], argb(200, 0, 255, 0));
    EXPECT_TRUE(boxes.records().empty());

    // A still picture of the control's size: no frames, no box.
    button.SetOverPict(Raster(3, 2, argb(255, 1, 2, 3)));
    EXPECT_TRUE(button.Frames(ibsOver).empty());
    EXPECT_TRUE(boxes.records().empty());
    // Three frames wanted, a strip of two given: the box, and the picture stays still.
    button.SetFramesCount(3);
    button.SetDownPict(strip);
    EXPECT_TRUE(button.Frames(ibsDown).empty());
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].text, "Wymiarowości się nie zgadzają w \"StartBtn\".");
    EXPECT_EQ(boxes.records()[0].caption, "3x4; 3x6");
}

TEST(WinStatusView, KeepsThePathApartWhicheverOfCaptionAndTagComesFirst) {
    TextList texts({"font", "Checking files", "", "", "Downloading "});
    Label label;
    StatusViewOf view(&label, &texts);
    view.setTag(-4);
    view.setCaption("Downloading maps\\forest.map");
    EXPECT_EQ(view.variablePart(), "maps\\forest.map");
    view.setCaption("Downloading data\\a.txt");
    view.setTag(-4);
    EXPECT_EQ(view.variablePart(), "data\\a.txt");
    view.setTag(1);
    EXPECT_EQ(view.variablePart(), "");
}

TEST(WinFonts, TheEmbeddedFontNamesItsFamilyAndDamagedFilesNameNone) {
    EXPECT_EQ(FontFamilyName(sourceFile("resources/fonts/Cinzel-Regular.ttf")), "Cinzel");
    const std::string font = sourceFile("resources/fonts/Cinzel-Regular.ttf");
    for (const size_t cut : {size_t(0), size_t(11), size_t(200)})
        EXPECT_EQ(FontFamilyName(font.substr(0, cut)), "") << cut;
    EXPECT_EQ(FaceName("TrajanPro|Trajan Pro"), "Trajan Pro");
    EXPECT_EQ(FaceName("NoBar"), "NoBar");
}

TEST(WinUiThread, OtherThreadsCallsRunOnTheWindowsThreadInOrder) {
    WinUiThread ui;
    const DWORD windowThread = GetCurrentThreadId();
    std::vector<int> order;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_FALSE(ui.isCurrent());
        ui.post([&] { order.push_back(1); });
        ui.sync([&] {
            EXPECT_EQ(GetCurrentThreadId(), windowThread);
            order.push_back(2);
        });
        done = true;
        PostThreadMessageW(windowThread, WM_NULL, 0, 0);
    });
    MSG message;
    while (!done && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // On the window's thread a synchronous call runs at once.
    bool ran = false;
    ui.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}
