#pragma once
// The skinned progress bar: the background, the revealed part of the fully filled bar, a peak
// marker on the leading edge and a decoration on top, composed on every change.
#include "Control.h"
#include "skin/BarGeometry.h"

#include <cstdint>

using skin::TProgressDirection;

class TALProgressBar : public Control {
public:
    // Background and Bar lose their alpha; the control takes Background's size.
    void SetBackground(const Raster& image);
    void SetBar(const Raster& image);
    void SetDecoration(const Raster& image);
    void SetPeak(const Raster& image);
    void SetPeakX(int32_t value);
    void SetPeakY(int32_t value);
    void SetMin(int64_t value);
    void SetMax(int64_t value);
    void SetPosition(int64_t value);
    void SetProgressDirection(TProgressDirection value);
    int64_t Min() const { return FMin; }
    int64_t Max() const { return FMax; }
    int64_t Position() const { return FPosition; }

    void paint(Surface& surface, HDC dc) override;

private:
    skin::BarLayout layout() const;
    void changed(int64_t& field, int64_t value);

    Raster FBackground, FBar, FDecoration, FPeak;
    int32_t FDecorX = 0, FDecorY = 0, FPeakX = 0, FPeakY = 0;
    int64_t FMin = 0, FMax = 100, FPosition = 0;
    TProgressDirection FDirection = skin::pdLeftToRight;
};
