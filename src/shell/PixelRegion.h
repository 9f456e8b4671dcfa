#pragma once
// The region of the pixels of an image that pass a test. Built from runs of pixels, without a
// pixmap, so it may be computed on any thread.
#include <QImage>
#include <QRegion>

#include <vector>

// Runs of one row as [begin, end) pairs of x.
using PixelRuns = std::vector<int>;

// Collects the rows' runs into the region's bands; a row whose runs equal the previous row's
// grows that band.
class PixelRegionBuilder {
public:
    void addRow(int y, const PixelRuns& runs);
    QRegion region() const;

private:
    std::vector<QRect> rects_;
    PixelRuns band_;
    size_t bandFirst_ = 0;
    int lastRow_ = -2;
};

// A premultiplied image is read as it is: the predicate then sees premultiplied colours, which
// differ from the straight ones only where a pixel is translucent.
template <typename Predicate> QRegion regionWhere(const QImage& image, Predicate inside) {
    const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32);
    PixelRegionBuilder builder;
    PixelRuns runs;
    // Read once: the image's accessors are calls into the library, not inlined.
    const int width = source.width();
    const int height = source.height();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        runs.clear();
        for (int x = 0; x < width;) {
            if (!inside(row[x])) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < width && inside(row[x]))
                ++x;
            runs.push_back(begin);
            runs.push_back(x);
        }
        builder.addRow(y, runs);
    }
    return builder.region();
}
