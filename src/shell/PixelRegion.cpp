#include "PixelRegion.h"

void PixelRegionBuilder::addRow(int y, const PixelRuns& runs) {
    if (y == lastRow_ + 1 && runs == band_) {
        for (size_t i = bandFirst_; i < rects_.size(); ++i)
            rects_[i].setBottom(y);
        lastRow_ = y;
        return;
    }
    bandFirst_ = rects_.size();
    for (size_t i = 0; i + 1 < runs.size(); i += 2)
        rects_.emplace_back(QPoint(runs[i], y), QPoint(runs[i + 1] - 1, y));
    band_ = runs;
    lastRow_ = y;
}

QRegion PixelRegionBuilder::region() const {
    // The rectangles are y-x sorted bands of equal height that neither overlap nor touch
    // sideways, which is the form a region keeps them in.
    QRegion region;
    region.setRects(rects_.data(), static_cast<int>(rects_.size()));
    return region;
}
