/*
 * Draws a progress bar by stacking its pictures at each paint, placed by skin::LayoutBar from the
 * current fields. Setters for pictures, peak offsets and direction repaint at once; those for the
 * minimum, maximum and position go through changed, which compares layouts first. paint uses the
 * same layout(), so that comparison matches what is drawn.
 */
#include "ALProgressBar.h"

void TALProgressBar::SetBackground(const Raster& image) {
    FBackground = image.opaque();
    // The top left corner stays put; the new size comes before the repaint because layout()
    // measures the rectangle.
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

skin::BarLayout TALProgressBar::layout() const {
    return skin::LayoutBar(FPosition, FMin, FMax, FDirection, rect().width(), rect().height(),
                           FPeak.width, FPeak.height, FPeakX, FPeakY);
}

// A value that leaves the picture as it is repaints nothing: the engine sets both bars at
// every refresh.
void TALProgressBar::changed(int64_t& field, int64_t value) {
    // Taken before the assignment, since field refers to a member that layout() reads.
    const skin::BarLayout before = layout();
    field = value;
    if (layout() != before)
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

void TALProgressBar::paint(Surface& surface, HDC) {
    const int x = rect().left, y = rect().top;
    // Layout rectangles start at the control's corner: with x = 10, a span from 0 to 40 becomes 10
    // to 50.
    const auto placed = [x, y](const skin::BarRect& r) {
        return Rect{r.left + x, r.top + y, r.right + x, r.bottom + y};
    };
    copyOpaque(surface, FBackground, x, y, rect());
    const skin::BarLayout bar = layout();
    // Outside Bar's own pixels nothing is copied: the background stays there.
    if (bar.bar)
        copyOpaque(surface, FBar, x, y, placed(bar.filled).intersected(rect()));
    if (bar.peak)
        blendScaled(surface, FPeak, placed(bar.peakRect), rect());
    blendOver(surface, FDecoration, x + FDecorX, y + FDecorY, rect());
}
