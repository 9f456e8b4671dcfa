/*
 * Turns range values and sizes into plain rectangles without touching a picture. LayoutBar first
 * rules out a range with nothing to show, which also keeps the divisor positive. It then measures
 * the filled length along the direction's axis and centres the peak marker on the leading edge.
 */
#include "BarGeometry.h"

namespace skin {

namespace {

// The product may need more than 64 bits.
int32_t filledLength(int64_t position, int64_t min, int64_t max, int32_t extent) {
    __extension__ using Wide = __int128;
    // Widening before subtracting keeps max - min from overflowing. Position 25 in 0..100 over 200
    // pixels gives 25 * 200 / 100 = 50.
    const Wide m = Wide(position - Wide(min)) * extent / (Wide(max) - min);
    return m > extent ? extent : static_cast<int32_t>(m);
}

} // namespace

BarLayout LayoutBar(int64_t position, int64_t min, int64_t max, TProgressDirection direction,
                    int32_t w, int32_t h, int32_t pw, int32_t ph, int32_t px, int32_t py) {
    BarLayout layout;
    if (position <= min || max <= min)
        return layout;
    layout.bar = true;
    const bool across = direction == pdLeftToRight || direction == pdRightToLeft;
    const int32_t m = filledLength(position, min, max, across ? w : h);
    switch (direction) {
    case pdRightToLeft:
        // With w = 200 and m = 50 the bar covers 150 to 200 and its leading edge is at 150.
        layout.filled = {w - m, 0, w, h};
        layout.peakRect = {w - m - pw / 2 + px, (h - ph) / 2 + py, w - m + pw / 2 + px,
                           (h + ph) / 2 + py};
        break;
    case pdBottomToTop:
        layout.filled = {0, h - m, w, h};
        layout.peakRect = {(w - pw) / 2 + px, h - m - ph / 2 + py, (w + pw) / 2 + px,
                           h - m + ph / 2 + py};
        break;
    case pdTopToBottom:
        layout.filled = {0, 0, w, m};
        layout.peakRect = {(w - pw) / 2 + px, m - ph / 2 + py, (w + pw) / 2 + px, m + ph / 2 + py};
        break;
    case pdLeftToRight:
        layout.filled = {0, 0, m, h};
        layout.peakRect = {m - pw / 2 + px, (h - ph) / 2 + py, m + pw / 2 + px, (h + ph) / 2 + py};
        break;
    }
    // At or past max the marker goes and its rectangle is reset, so positions 100 and 120 of 100
    // give equal layouts.
    layout.peak = pw > 0 && ph > 0 && position < max;
    if (!layout.peak)
        layout.peakRect = {};
    return layout;
}

} // namespace skin
