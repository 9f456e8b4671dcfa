#include "ALProgressBar.h"

#include <algorithm>

void TALProgressBar::SetBackground(const Raster& image) {
    FBackground = image.opaque();
    setRect({rect().left, rect().top, rect().left + image.width, rect().top + image.height});
    repaintSelf();
}

void TALProgressBar::SetBar(const Raster& image) {
    FBar = image.opaque();
    repaintSelf();
}

void TALProgressBar::SetDecoration(const Raster& image) {
    FDecoration = image;
    repaintSelf();
}

void TALProgressBar::SetPeak(const Raster& image) {
    FPeak = image;
    repaintSelf();
}

void TALProgressBar::SetPeakX(int32_t value) {
    FPeakX = value;
    repaintSelf();
}

void TALProgressBar::SetPeakY(int32_t value) {
    FPeakY = value;
    repaintSelf();
}

void TALProgressBar::SetProgressDirection(TProgressDirection value) {
    FDirection = value;
    repaintSelf();
}

// A value that leaves the picture as it is repaints nothing: the engine sets both bars at
// every refresh.
void TALProgressBar::changed(int64_t& field, int64_t value) {
    const Rect filled = FilledRect(), peak = PeakRect();
    field = value;
    const Rect nowFilled = FilledRect(), nowPeak = PeakRect();
    if (filled.left != nowFilled.left || filled.top != nowFilled.top ||
        filled.right != nowFilled.right || filled.bottom != nowFilled.bottom ||
        peak.left != nowPeak.left || peak.top != nowPeak.top || peak.right != nowPeak.right ||
        peak.bottom != nowPeak.bottom)
        repaintSelf();
}

void TALProgressBar::SetMin(int64_t value) {
    changed(FMin, value);
}

void TALProgressBar::SetMax(int64_t value) {
    changed(FMax, value);
}

void TALProgressBar::SetPosition(int64_t value) {
    changed(FPosition, value);
}

Rect TALProgressBar::FilledRect() const {
    if (FPosition <= FMin || FMax <= FMin)
        return {};
    const int W = rect().width(), H = rect().height();
    const bool across = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
    const int64_t extent = across ? W : H;
    // The division truncates; a position past the maximum fills the whole bar.
    const int m = int(std::min<int64_t>((FPosition - FMin) * extent / (FMax - FMin), extent));
    switch (FDirection) {
    case pdLeftToRight:
        return {0, 0, m, H};
    case pdRightToLeft:
        return {W - m, 0, W, H};
    case pdBottomToTop:
        return {0, H - m, W, H};
    case pdTopToBottom:
        break;
    }
    return {0, 0, W, m};
}

Rect TALProgressBar::PeakRect() const {
    if (FPeak.empty() || FPosition <= FMin || FMax <= FMin || FPosition >= FMax)
        return {};
    const Rect f = FilledRect();
    const int W = rect().width(), H = rect().height();
    const int pw = FPeak.width, ph = FPeak.height;
    switch (FDirection) {
    case pdLeftToRight:
        return {f.right - pw / 2 + FPeakX, (H - ph) / 2 + FPeakY, f.right + pw / 2 + FPeakX,
                (H + ph) / 2 + FPeakY};
    case pdRightToLeft:
        return {f.left - pw / 2 + FPeakX, (H - ph) / 2 + FPeakY, f.left + pw / 2 + FPeakX,
                (H + ph) / 2 + FPeakY};
    case pdBottomToTop:
        return {(W - pw) / 2 + FPeakX, f.top - ph / 2 + FPeakY, (W + pw) / 2 + FPeakX,
                f.top + ph / 2 + FPeakY};
    case pdTopToBottom:
        break;
    }
    return {(W - pw) / 2 + FPeakX, f.bottom - ph / 2 + FPeakY, (W + pw) / 2 + FPeakX,
            f.bottom + ph / 2 + FPeakY};
}

void TALProgressBar::paint(Surface& surface, HDC) {
    const int x = rect().left, y = rect().top;
    const auto moved = [x, y](Rect r) {
        return Rect{r.left + x, r.top + y, r.right + x, r.bottom + y};
    };
    copyOpaque(surface, FBackground, x, y, rect());
    const Rect filled = FilledRect();
    if (!filled.empty())
        copyOpaque(surface, FBar, x, y, moved(filled).intersected(rect()));
    const Rect peak = PeakRect();
    if (!peak.empty())
        blendScaled(surface, FPeak, moved(peak), rect());
    blendOver(surface, FDecoration, x + FDecorX, y + FDecorY, rect());
}
