/*
 * Renders a TALProgressBar without showing it and compares each pixel with the colour of the layer
 * that should be on top there. The helpers build one flat colour per layer, and a table gives the
 * filled and peak rectangles for each direction and range. A second test shows the control and
 * counts its paint events, to prove that setters paint before they return and skip the paint when
 * the picture would stay the same. In both, the background is set first and gives the control its
 * size.
 */
#include "skin/ALProgressBar.h"

#include <QCoreApplication>
#include <QPainter>

#include <gtest/gtest.h>

using namespace skin;

namespace {

// Four distinct colours, so one pixel tells which layer is on top. qRgb sets alpha to 255, which
// is also what pixel() returns for the RGB32 image they are compared with.
const QRgb BgColour = qRgb(0, 0, 160), BarColour = qRgb(200, 0, 0), PeakColour = qRgb(0, 220, 0),
           DecorColour = qRgb(230, 230, 0);

// Background and Bar carry alpha (0 in parts) that the bar must drop, keeping the colours.
QImage background(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(BgColour);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, qRgba(0, 0, 160, 0));
    return image;
}

// Alpha is 0 throughout, so a bar drawn with its alpha respected would not appear at all.
QImage bar(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(qRgba(200, 0, 0, 0));
    return image;
}

QImage solid(QRgb colour, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(colour));
    return image;
}

// A decoration that covers one pixel at its top-left corner and leaves the rest untouched.
QImage decoration() {
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixel(0, 0, DecorColour);
    return image;
}

// grab() paints the control at once, shown or not. Converting to RGB32 makes each pixel opaque, so
// it can be compared directly with the qRgb constants.
QImage rendered(TALProgressBar& control) {
    return control.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A peak width pw of 0 means that no peak picture is set. An empty QRect contains no point, so an
// empty filled or peak leaves the layer below as the expected colour.
struct Case {
    const char* name;
    TProgressDirection direction;
    int w, h;
    qint64 min, max, position;
    int pw, ph, px, py;
    QRect filled; // (left, top) and size
    QRect peak;   // empty: no peak
};

} // namespace

TEST(ALProgressBar, ComposesFilledPartAndPeakInEveryDirection) {
    // Max - Min is 2^62 + 2^62 = 2^63, one more than a qint64 can hold, so the range row fails if
    // the difference is taken in signed 64 bits.
    const qint64 Big = qint64(1) << 62;
    // Filled length is size * (position - min) / (max - min), truncated: 101 * 198 / 200 = 99.99
    // gives 99. The peak is centred on the moving edge with half its size, truncated, on each
    // side, so an odd size loses a pixel. In the first row 23 / 2 = 11, so it runs from 139 - 11 =
    // 128 for 22 pixels, and across the bar it starts at (26 - 10) / 2 = 8.
    const std::vector<Case> cases{
        {"half of 279 truncates to 139", pdLeftToRight, 279, 26, 0, 100, 50, 23, 10, 0, 0,
         QRect(0, 0, 139, 26), QRect(128, 8, 22, 10)},
        {"odd peak width: 23 wide at m 100 with PX -11 runs 78..100", pdLeftToRight, 200, 26, 0,
         100, 50, 23, 26, -11, -1, QRect(0, 0, 100, 26), QRect(78, -1, 22, 26)},
        {"right to left", pdRightToLeft, 279, 26, 0, 100, 50, 23, 10, 3, 2, QRect(140, 0, 139, 26),
         QRect(132, 10, 22, 10)},
        {"bottom to top, 30.3 truncates to 30", pdBottomToTop, 30, 101, 0, 100, 30, 9, 7, 1, -2,
         QRect(0, 71, 30, 30), QRect(11, 66, 9, 6)},
        {"top to bottom with a nonzero minimum", pdTopToBottom, 30, 101, -100, 100, 98, 9, 7, 0, 0,
         QRect(0, 0, 30, 99), QRect(10, 96, 9, 6)},
        {"a peak taller than the bar: (26 - 29) / 2 truncates to -1", pdLeftToRight, 100, 26, 0,
         100, 50, 5, 29, 0, 3, QRect(0, 0, 50, 26), QRect(48, 2, 4, 28)},
        {"m = 0: no bar, the peak centred on the starting edge", pdLeftToRight, 279, 26, 0, 1000, 1,
         23, 26, 0, 0, QRect(), QRect(-11, 0, 22, 26)},
        {"64-bit range", pdLeftToRight, 200, 20, -Big, Big, 0, 0, 0, 0, 0, QRect(0, 0, 100, 20),
         QRect()},
        {"position at min: nothing", pdLeftToRight, 100, 20, 10, 100, 10, 9, 9, 0, 0, QRect(),
         QRect()},
        {"position below min: nothing", pdLeftToRight, 100, 20, 10, 100, -5, 9, 9, 0, 0, QRect(),
         QRect()},
        {"max at min: nothing", pdLeftToRight, 100, 20, 10, 10, 50, 9, 9, 0, 0, QRect(), QRect()},
        {"max below min: nothing", pdTopToBottom, 100, 20, 10, -10, 50, 9, 9, 0, 0, QRect(),
         QRect()},
        {"position at max: full, no peak", pdLeftToRight, 100, 20, 0, 100, 100, 9, 9, 0, 0,
         QRect(0, 0, 100, 20), QRect()},
        {"position above max, right to left: the whole control", pdRightToLeft, 100, 20, 0, 100,
         250, 9, 9, 0, 0, QRect(0, 0, 100, 20), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TALProgressBar control;
        control.SetBackground(background(c.w, c.h));
        control.SetBar(bar(c.w, c.h));
        if (c.pw > 0)
            control.SetPeak(solid(PeakColour, c.pw, c.ph));
        control.SetDecoration(decoration());
        control.SetDecorX(5);
        control.SetDecorY(2);
        control.SetPeakX(c.px);
        control.SetPeakY(c.py);
        control.SetProgressDirection(c.direction);
        control.SetMin(c.min);
        control.SetMax(c.max);
        control.SetPosition(c.position);
        // ASSERT, because the loop below reads c.w by c.h pixels and a smaller image would be read
        // outside its bounds.
        ASSERT_EQ(control.size(), QSize(c.w, c.h));

        const QImage image = rendered(control);
        // Mismatches are all counted but the first three alone are printed, so a shifted rectangle
        // does not flood the log.
        int wrong = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                // Tested from the top layer down: decoration, peak, filled part, background. The
                // decoration's single opaque pixel lands on (5, 2) through DecorX and DecorY.
                // Parts of a peak outside the control are never visited.
                QRgb expected = BgColour;
                if (x == 5 && y == 2)
                    expected = DecorColour;
                else if (c.peak.contains(x, y))
                    expected = PeakColour;
                else if (c.filled.contains(x, y))
                    expected = BarColour;
                if (image.pixel(x, y) != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                                  << image.pixel(x, y) << ", expected " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ALProgressBar, SettersRepaintAtOnceAndBackgroundSetsTheSize) {
    TALProgressBar control;
    EXPECT_EQ(control.size(), QSize(200, 20));
    EXPECT_EQ(control.Max(), 100);
    control.SetBackground(background(279, 30));
    EXPECT_EQ(control.size(), QSize(279, 30));
    control.SetBar(bar(279, 30));

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            // Adds 1 for a paint event and 0 for others; returning false lets the event go on to
            // the control.
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    control.show();
    // Lets the first paint after show() happen before the filter is installed, so the counter
    // starts with the setters' own paints.
    QCoreApplication::processEvents();
    control.installEventFilter(&counter);
    control.SetPosition(40);
    EXPECT_EQ(counter.paints, 1) << "no event loop ran: the setter painted by itself";
    control.SetMax(80);
    // Halving the distance to the maximum moves the edge from 279 * 40 / 100 = 111 to 279 * 40 /
    // 80 = 139, so a paint is due.
    EXPECT_EQ(counter.paints, 2);
    EXPECT_EQ(control.Position(), 40);
    EXPECT_EQ(control.Max(), 80);

    // A move that changes no pixel paints nothing; the values are stored all the same.
    control.SetMax(8000);
    control.SetPosition(4000); // filled length 139
    // Both calls moved the edge: 279 * 40 / 8000 gives 1, then 279 * 4000 / 8000 gives 139.
    EXPECT_EQ(counter.paints, 4);
    control.SetPosition(4001); // still 139
    control.SetMax(8001);
    EXPECT_EQ(counter.paints, 4);
    EXPECT_EQ(control.Position(), 4001);
    EXPECT_EQ(control.Max(), 8001);
    control.SetPosition(8001); // full: the peak goes
    EXPECT_EQ(counter.paints, 5);
}
