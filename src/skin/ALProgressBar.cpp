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

// (Position - Min) * extent / (Max - Min), truncated, at most `extent`; exact for every 64-bit
// input (the product may need more than 64 bits).
qint32 filledLength(qint64 position, qint64 min, qint64 max, qint32 extent) {
    __extension__ using Wide = __int128;
    const Wide m = Wide(position - Wide(min)) * extent / (Wide(max) - min);
    return m > extent ? extent : static_cast<qint32>(m);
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

TALProgressBar::Fill TALProgressBar::fill() const {
    Fill f;
    f.bar = FPosition > FMin && FMax > FMin;
    if (f.bar) {
        const bool across = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
        f.length = filledLength(FPosition, FMin, FMax, across ? width() : height());
        f.peak = FPosition < FMax;
    }
    return f;
}

// The engine moves the bars once per network chunk; most moves do not change a pixel, and a
// synchronous repaint of an unchanged picture only costs the window's thread (and the engine,
// which waits for it).
void TALProgressBar::setRangeValue(qint64& field, qint64 value) {
    const Fill before = fill();
    field = value;
    if (fill() != before)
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

    if (FPosition > FMin && FMax > FMin) {
        const bool across = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
        const qint32 m = filledLength(FPosition, FMin, FMax, across ? w : h);
        QRect filled; // (left, top, right, bottom) with right and bottom exclusive
        switch (FDirection) {
        case pdRightToLeft:
            filled = QRect(QPoint(w - m, 0), QPoint(w - 1, h - 1));
            break;
        case pdBottomToTop:
            filled = QRect(QPoint(0, h - m), QPoint(w - 1, h - 1));
            break;
        case pdTopToBottom:
            filled = QRect(QPoint(0, 0), QPoint(w - 1, m - 1));
            break;
        case pdLeftToRight:
            filled = QRect(QPoint(0, 0), QPoint(m - 1, h - 1));
            break;
        }
        // Outside Bar's own pixels nothing is copied: the background stays there.
        filled = filled.intersected(FBar.rect());
        if (!filled.isEmpty())
            painter.drawImage(filled, FBar, filled);

        if (!FPeak.isNull() && FPosition < FMax) {
            const qint32 pw = FPeak.width();
            const qint32 ph = FPeak.height();
            qint32 left = 0, top = 0, right = 0, bottom = 0;
            switch (FDirection) {
            case pdLeftToRight:
                left = m - pw / 2 + FPeakX;
                right = m + pw / 2 + FPeakX;
                top = (h - ph) / 2 + FPeakY;
                bottom = (h + ph) / 2 + FPeakY;
                break;
            case pdRightToLeft:
                left = w - m - pw / 2 + FPeakX;
                right = w - m + pw / 2 + FPeakX;
                top = (h - ph) / 2 + FPeakY;
                bottom = (h + ph) / 2 + FPeakY;
                break;
            case pdBottomToTop:
                left = (w - pw) / 2 + FPeakX;
                right = (w + pw) / 2 + FPeakX;
                top = h - m - ph / 2 + FPeakY;
                bottom = h - m + ph / 2 + FPeakY;
                break;
            case pdTopToBottom:
                left = (w - pw) / 2 + FPeakX;
                right = (w + pw) / 2 + FPeakX;
                top = m - ph / 2 + FPeakY;
                bottom = m + ph / 2 + FPeakY;
                break;
            }
            if (right > left && bottom > top) {
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(QRect(left, top, right - left, bottom - top), FPeak);
            }
        }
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
