// Pictures in separately mapped memory behave as Qt's own images.
#include "skin/LargeImage.h"

#include <gtest/gtest.h>

namespace {

// Puts the same steps to a picture from makeLargeImage and to a plain QImage of equal size and
// format, then compares the two, so a difference in stride, initial zeros or pixel writes shows. A
// copy made in the inner scope is compared once the first holder is gone. Last come an empty size
// and formats that must give a null image.
TEST(LargeImage, MatchesQtsOwnImageInLayoutAndUseAndOutlivesItsFirstHolder) {
    struct Row {
        QSize size;
        QImage::Format format;
    };
    const Row rows[] = {
        {QSize(800, 600), QImage::Format_ARGB32}, // a window's picture, one huge page
        {QSize(1500, 900), QImage::Format_ARGB32_Premultiplied}, // more than one
        {QSize(37, 23), QImage::Format_RGB888},                  // rows padded to 32 bits
        {QSize(3, 1), QImage::Format_Grayscale8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.size.width() << "x" << row.size.height() << " format " << row.format);
        QImage reference(row.size, row.format);
        reference.fill(0);
        QImage copy;
        {
            QImage image = skin::makeLargeImage(row.size, row.format);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), row.size);
            EXPECT_EQ(image.format(), row.format);
            // For 37 RGB888 pixels, 111 bytes round up to a stride of 112.
            EXPECT_EQ(image.bytesPerLine(), reference.bytesPerLine());
            EXPECT_EQ(image, reference) << "zero-filled";
            image.fill(Qt::white);
            reference.fill(Qt::white);
            image.setPixel(row.size.width() - 1, row.size.height() - 1, 0);
            reference.setPixel(row.size.width() - 1, row.size.height() - 1, 0);
            EXPECT_EQ(image, reference);
            // Assignment shares the pixels, so after the closing brace copy alone keeps the memory
            // alive.
            copy = image;
        }
        EXPECT_EQ(copy, reference) << "the memory stays while a copy holds it";
    }
    EXPECT_TRUE(skin::makeLargeImage(QSize(0, 10), QImage::Format_ARGB32).isNull());
    for (const QImage::Format format :
         {QImage::Format_Invalid, QImage::Format_Mono, QImage::Format_Indexed8})
        EXPECT_TRUE(skin::makeLargeImage(QSize(10, 10), format).isNull()) << format;
}

} // namespace
