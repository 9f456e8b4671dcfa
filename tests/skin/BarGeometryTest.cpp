// The layered progress bar's geometry, shared by both launchers: which part of the full bar is
// revealed and where the peak marker goes, for the range values and sizes that matter.
#include "skin/BarGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace skin;

namespace {

// One call of LayoutBar and its result. The expected layout reads: is there a bar, its rectangle,
// is there a peak, its rectangle. Rectangles are left, top, right, bottom with right and bottom
// exclusive, unlike the position and size used for a QRect. An expected value of {} stands for
// neither bar nor peak.
struct Row {
    const char* what;
    int64_t position, min, max;
    TProgressDirection direction;
    int32_t w, h, pw, ph, px, py;
    BarLayout expected;
};

// Multiplying half of this by a width of 279 overflows 64 bits. The exact quotient lies just under
// 139.5 and truncates to 139.
constexpr int64_t kBig = std::numeric_limits<int64_t>::max();

} // namespace

// The filled length is the size along the direction times (position - min) / (max - min),
// truncated, measured from the starting edge. For a quarter of 200 from right to left that is 50,
// so the bar covers 150 to 200; a 10 by 10 peak is centred on 150, from 145 to 155, and across the
// height from (20 - 10) / 2 = 5 to 15. A peak larger than the bar starts outside it: (26 - 30) / 2
// = -2, then the offset -1 gives -3.
TEST(BarGeometry, FilledPartAndPeakFollowTheRangeAndDirection) {
    const Row rows[] = {
        {"at Min: no bar, no peak", 0, 0, 100, pdLeftToRight, 279, 26, 23, 30, -11, -1, {}},
        {"below Min", -5, 0, 100, pdLeftToRight, 279, 26, 23, 30, -11, -1, {}},
        {"Max equal to Min", 50, 10, 10, pdLeftToRight, 279, 26, 23, 30, 0, 0, {}},
        {"Max below Min", 50, 10, 5, pdLeftToRight, 279, 26, 23, 30, 0, 0, {}},
        {"half of 279 truncates to 139; an odd peak is one pixel short",
         50,
         0,
         100,
         pdLeftToRight,
         279,
         26,
         23,
         30,
         -11,
         -1,
         {true, {0, 0, 139, 26}, true, {139 - 11 - 11, -2 - 1, 139 + 11 - 11, 28 - 1}}},
        {"peak of width 23 at m 100 with offset -11 runs from 78 to 100",
         100,
         0,
         279,
         pdLeftToRight,
         279,
         20,
         23,
         20,
         -11,
         0,
         {true, {0, 0, 100, 20}, true, {78, 0, 100, 20}}},
        {"at Max: full, no peak",
         100,
         0,
         100,
         pdLeftToRight,
         279,
         26,
         23,
         30,
         -11,
         -1,
         {true, {0, 0, 279, 26}, false, {}}},
        {"past Max: full",
         500,
         0,
         100,
         pdLeftToRight,
         279,
         26,
         23,
         30,
         -11,
         -1,
         {true, {0, 0, 279, 26}, false, {}}},
        {"just above Min: nothing revealed, the peak on the starting edge",
         1,
         0,
         1000,
         pdLeftToRight,
         279,
         26,
         10,
         10,
         0,
         0,
         {true, {0, 0, 0, 26}, true, {-5, 8, 5, 18}}},
        {"right to left, full: the whole control",
         100,
         0,
         100,
         pdRightToLeft,
         279,
         26,
         0,
         0,
         0,
         0,
         {true, {0, 0, 279, 26}, false, {}}},
        {"right to left, a quarter",
         25,
         0,
         100,
         pdRightToLeft,
         200,
         20,
         10,
         10,
         0,
         0,
         {true, {150, 0, 200, 20}, true, {145, 5, 155, 15}}},
        {"bottom to top",
         25,
         0,
         100,
         pdBottomToTop,
         20,
         200,
         10,
         10,
         0,
         0,
         {true, {0, 150, 20, 200}, true, {5, 145, 15, 155}}},
        {"top to bottom",
         25,
         0,
         100,
         pdTopToBottom,
         20,
         200,
         10,
         10,
         0,
         0,
         {true, {0, 0, 20, 50}, true, {5, 45, 15, 55}}},
        {"no peak picture",
         50,
         0,
         100,
         pdLeftToRight,
         200,
         20,
         0,
         0,
         0,
         0,
         {true, {0, 0, 100, 20}, false, {}}},
        {"byte counts beyond 64 bits when multiplied stay exact",
         kBig / 2,
         0,
         kBig,
         pdLeftToRight,
         279,
         26,
         0,
         0,
         0,
         0,
         {true, {0, 0, 139, 26}, false, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const BarLayout got = LayoutBar(row.position, row.min, row.max, row.direction, row.w, row.h,
                                        row.pw, row.ph, row.px, row.py);
        // Both flags are compared for each row, so a bar or peak that should be absent is caught
        // here.
        EXPECT_EQ(got.bar, row.expected.bar);
        EXPECT_EQ(got.peak, row.expected.peak);
        // The rectangle is checked when a bar is expected; without one its contents are left open.
        if (row.expected.bar) {
            EXPECT_EQ(got.filled, row.expected.filled)
                << got.filled.left << "," << got.filled.top << "," << got.filled.right << ","
                << got.filled.bottom;
        }
        // Likewise for the peak: a full bar has none, and its peakRect is not looked at.
        if (row.expected.peak) {
            EXPECT_EQ(got.peakRect, row.expected.peakRect)
                << got.peakRect.left << "," << got.peakRect.top << "," << got.peakRect.right << ","
                << got.peakRect.bottom;
        }
    }
}
