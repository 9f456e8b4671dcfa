#pragma once
// Where the layered progress bar's layers go, for every window library: the part of the full
// bar that is revealed and the peak marker's rectangle, from the range values and the sizes.
#include <cstdint>

namespace skin {

enum TProgressDirection : int {
    pdLeftToRight = 0,
    pdRightToLeft = 1,
    pdBottomToTop = 2,
    pdTopToBottom = 3
};

// (left, top, right, bottom), right and bottom exclusive, in the control's coordinates.
struct BarRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const BarRect&) const = default;
};

struct BarLayout {
    bool bar = false;  // Position > Min and Max > Min: the bar shows (its part may be empty)
    BarRect filled;    // the revealed part of the full bar
    bool peak = false; // the bar shows, Position < Max and the peak picture is not empty
    BarRect peakRect;  // where the peak picture is drawn, scaled to it
    bool operator==(const BarLayout&) const = default;
};

// For a control of `width` x `height` and a peak picture of `peakWidth` x `peakHeight` (0 x 0:
// none) moved by (`peakX`, `peakY`). The filled length is (Position - Min) * extent /
// (Max - Min), truncated and at most the extent, exact for every 64-bit input; each "/ 2" of
// the peak's rectangle truncates toward zero.
BarLayout LayoutBar(int64_t position, int64_t min, int64_t max, TProgressDirection direction,
                    int32_t width, int32_t height, int32_t peakWidth, int32_t peakHeight,
                    int32_t peakX, int32_t peakY);

} // namespace skin
