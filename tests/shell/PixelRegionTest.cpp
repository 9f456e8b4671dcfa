// Regions built from pixel runs against the pixmap route (a bitmap's set bits) on the same
// images: the same pixels, whatever their shape.
#include "shell/PixelRegion.h"

#include <QBitmap>

#include <gtest/gtest.h>

#include <random>

namespace {

QRegion referenceRegion(const QImage& image) {
    QImage marks = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < marks.height(); ++y)
        for (int x = 0; x < marks.width(); ++x)
            marks.setPixel(x, y, qAlpha(marks.pixel(x, y)) >= 128 ? 0xff000000u : 0u);
    return QRegion(QBitmap::fromImage(marks.createAlphaMask()));
}

QRegion runRegion(const QImage& image) {
    return regionWhere(image, [](QRgb p) { return qAlpha(p) >= 128; });
}

// Every pixel of the image's rectangle, and one ring around it, is inside both or neither.
void expectSamePixels(const QRegion& got, const QRegion& want, const QSize& size) {
    for (int y = -1; y <= size.height(); ++y)
        for (int x = -1; x <= size.width(); ++x)
            ASSERT_EQ(got.contains(QPoint(x, y)), want.contains(QPoint(x, y)))
                << "at " << x << "," << y;
    EXPECT_TRUE(got.xored(want).isEmpty());
    EXPECT_EQ(got.boundingRect(), want.boundingRect());
}

QImage imageOf(const QStringList& rows) {
    QImage image(static_cast<int>(rows.value(0).size()), static_cast<int>(rows.size()),
                 QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, rows[y][x] == QLatin1Char('#') ? 0xff102030u : 0x00ffffffu);
    return image;
}

TEST(PixelRegion, ShapesMatchTheBitmapRoute) {
    const std::vector<QStringList> shapes = {
        {"....", "...."},                              // nothing
        {"####", "####"},                              // everything
        {"...", ".#.", "..."},                         // one pixel
        {"#..#", "#..#", "####"},                      // a U: bands of different runs
        {"##..", "##..", "..##", "..##"},              // touching only at a corner
        {"#.#.#", "#.#.#", ".....", "#.#.#", "#.#.#"}, // equal bands split by a gap row
        {".##.", "#..#", "#..#", ".##."},              // a ring
    };
    for (const QStringList& rows : shapes) {
        SCOPED_TRACE(rows.join('|').toStdString());
        const QImage image = imageOf(rows);
        expectSamePixels(runRegion(image), referenceRegion(image), image.size());
    }
}

TEST(PixelRegion, RandomPicturesMatchTheBitmapRoute) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        const int width = 1 + static_cast<int>(random() % 90);
        const int height = 1 + static_cast<int>(random() % 60);
        QImage image(width, height, QImage::Format_ARGB32);
        // Blocks of equal rows as well as noise, so that bands both grow and split.
        const int blockRows = 1 + static_cast<int>(random() % 6);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned seed = (y / blockRows) * 7919u + x * 104729u + round;
                const unsigned alpha = round % 2 ? random() % 256 : (seed * 2654435761u) >> 24;
                image.setPixel(x, y, qRgba(10, 20, 30, static_cast<int>(alpha)));
            }
        SCOPED_TRACE(round);
        expectSamePixels(runRegion(image), referenceRegion(image), image.size());
    }
}

} // namespace
