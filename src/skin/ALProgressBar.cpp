#include "ALProgressBar.h"

#include <QPainter>

namespace skin {

namespace {

// The colours stay as the PNG stores them (straight alpha), only the alpha goes.
QImage withoutAlpha(const QImage& image) {
    if (image.isNull())
        return QImage();
    QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < straight.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(straight.scanLine(y));
        for (int x = 0; x < straight.width(); ++x)
            line[x] |= 0xff000000u;
    }
    return straight.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 20);
}

void TALProgressBar::changed() {
    repaint();
}

void TALProgressBar::SetBackground(const QImage& image) {
    FBackground = withoutAlpha(image);
    resize(FBackground.size());
    changed();
}

void TALProgressBar::SetBar(const QImage& image) {
    FBar = withoutAlpha(image);
    changed();
}

void TALProgressBar::SetDecoration(const QImage& image) {
    FDecoration = image;
    changed();
}

void TALProgressBar::SetPeak(const QImage& image) {
    FPeak = image;
    changed();
}

void TALProgressBar::SetDecorX(qint32 value) {
    FDecorX = value;
    changed();
}

void TALProgressBar::SetDecorY(qint32 value) {
    FDecorY = value;
    changed();
}

void TALProgressBar::SetPeakX(qint32 value) {
    FPeakX = value;
    changed();
}

void TALProgressBar::SetPeakY(qint32 value) {
    FPeakY = value;
    changed();
}

BarLayout TALProgressBar::layout() const {
    return LayoutBar(FPosition, FMin, FMax, FDirection, width(), height(), FPeak.width(),
                     FPeak.height(), FPeakX, FPeakY);
}

// The engine moves the bars once per network chunk; most moves do not change a pixel, and a
// synchronous repaint of an unchanged picture only costs the window's thread (and the engine,
// which waits for it).
void TALProgressBar::setRangeValue(qint64& field, qint64 value) {
    const BarLayout before = layout();
    field = value;
    if (layout() != before)
        changed();
}

void TALProgressBar::SetMin(qint64 value) {
    setRangeValue(FMin, value);
}

void TALProgressBar::SetMax(qint64 value) {
    setRangeValue(FMax, value);
}

void TALProgressBar::SetPosition(qint64 value) {
    setRangeValue(FPosition, value);
}

void TALProgressBar::SetProgressDirection(TProgressDirection value) {
    FDirection = value;
    changed();
}

void TALProgressBar::compose() {
    const qint32 w = width();
    const qint32 h = height();
    // A buffer of a new size starts black, so what the background leaves uncovered is black;
    // otherwise the buffer keeps what the last composition left there.
    if (FBuffer.size() != QSize(w, h)) {
        FBuffer = QImage(qMax(w, 1), qMax(h, 1), QImage::Format_RGB32);
        FBuffer.fill(Qt::black);
    }
    QPainter painter(&FBuffer);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!FBackground.isNull())
        painter.drawImage(0, 0, FBackground);

    const BarLayout bar = layout();
    // Outside Bar's own pixels nothing is copied: the background stays there.
    const QRect filled = QRect(QPoint(bar.filled.left, bar.filled.top),
                               QPoint(bar.filled.right - 1, bar.filled.bottom - 1))
                             .intersected(FBar.rect());
    if (bar.bar && !filled.isEmpty())
        painter.drawImage(filled, FBar, filled);
    if (bar.peak && !bar.peakRect.empty()) {
        const BarRect& peak = bar.peakRect;
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(
            QRect(peak.left, peak.top, peak.right - peak.left, peak.bottom - peak.top), FPeak);
    }

    if (!FDecoration.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(FDecorX, FDecorY, FDecoration);
    }
}

void TALProgressBar::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0)
        return;
    compose();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, FBuffer, 0, 0, width(), height());
}

} // namespace skin
