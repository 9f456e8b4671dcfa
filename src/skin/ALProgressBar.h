#pragma once
// The skinned progress bar: four picture layers composed off-screen (background, the revealed
// part of the fully filled bar, a peak marker on the leading edge, a decoration on top).
#include "skin/BarGeometry.h"

#include <QImage>
#include <QWidget>

namespace skin {

class TALProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TALProgressBar(QWidget* parent = nullptr);

    // Background and Bar are kept without alpha (the stored colours stay); the control takes
    // Background's size. Decoration and Peak keep their alpha.
    const QImage& Background() const { return FBackground; }
    const QImage& Bar() const { return FBar; }
    const QImage& Decoration() const { return FDecoration; }
    const QImage& Peak() const { return FPeak; }
    void SetBackground(const QImage& image);
    void SetBar(const QImage& image);
    void SetDecoration(const QImage& image);
    void SetPeak(const QImage& image);

    qint32 DecorationOffsetX() const { return FDecorX; }
    qint32 DecorationOffsetY() const { return FDecorY; }
    qint32 PeakOffsetX() const { return FPeakX; }
    qint32 PeakOffsetY() const { return FPeakY; }
    void SetDecorX(qint32 value);
    void SetDecorY(qint32 value);
    void SetPeakX(qint32 value);
    void SetPeakY(qint32 value);

    qint64 Min() const { return FMin; }
    qint64 Max() const { return FMax; }
    qint64 Position() const { return FPosition; }
    void SetMin(qint64 value);
    void SetMax(qint64 value);
    void SetPosition(qint64 value);

    TProgressDirection Direction() const { return FDirection; }
    void SetProgressDirection(TProgressDirection value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Every setter recomposes and shows the control at once (repaint, not update), so the bar
    // is current when the engine's synchronous hand-over returns.
    void changed();
    void compose();
    // What the range values decide of the picture. A change that leaves it alone leaves every
    // pixel alone.
    BarLayout layout() const;
    // Stores a range value and repaints only when the picture changes.
    void setRangeValue(qint64& field, qint64 value);

    QImage FBackground, FBar, FDecoration, FPeak;
    QImage FBuffer;
    qint32 FDecorX = 0, FDecorY = 0, FPeakX = 0, FPeakY = 0;
    qint64 FMin = 0, FMax = 100, FPosition = 0;
    TProgressDirection FDirection = pdLeftToRight;
};

} // namespace skin
