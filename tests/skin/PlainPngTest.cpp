// The libpng-only decoding of 8-bit RGBA pictures against Qt's own PNG reader.
#include "skin/PlainPng.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QRandomGenerator>

#include <png.h>

#include <gtest/gtest.h>

namespace {

// Writes PNGs of seeded noise with libpng in a chosen colour type, depth, interlacing and gamma,
// then hands them to decodePlainRgbaPng. For 8-bit RGBA the result must equal what QImageReader
// makes of the same bytes; for other kinds and for broken data it must be a null image. The
// defaults of this struct describe the plain case that should decode, so a row states just what
// differs.
struct Kind {
    int colour = PNG_COLOR_TYPE_RGB_ALPHA;
    int depth = 8;
    bool interlaced = false;
    double gamma = 0; // a gAMA chunk when not 0
};

void appendBytes(png_structp png, png_bytep data, size_t size) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A 37 by 23 picture of seeded noise written as `kind`.
QByteArray writePng(const Kind& kind) {
    const int width = 37, height = 23;
    const int channels = kind.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : kind.colour == PNG_COLOR_TYPE_RGB     ? 3
                                                                 : 1;
    // Bytes per pixel: 4 for 8-bit RGBA, 8 for 16-bit RGBA, 1 for palette and grey. Rows have no
    // padding, so row 1 of the default kind starts at byte 148.
    const int bytes = channels * kind.depth / 8;
    std::vector<unsigned char> pixels(static_cast<size_t>(width * height * bytes));
    QRandomGenerator random(7);
    for (unsigned char& byte : pixels)
        byte = static_cast<unsigned char>(random.bounded(256));
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers set, libpng jumps back here when writing fails, and the caller gets
    // an empty array.
    if (setjmp(png_jmpbuf(png)))
        return QByteArray();
    png_set_write_fn(png, &out, &appendBytes, nullptr);
    png_set_IHDR(png, info, width, height, kind.depth, kind.colour,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (kind.colour == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(256);
        for (int i = 0; i < 256; ++i)
            palette[static_cast<size_t>(i)] = {static_cast<png_byte>(i), 0,
                                               static_cast<png_byte>(255 - i)};
        png_set_PLTE(png, info, palette.data(), 256);
    }
    if (kind.gamma != 0)
        png_set_gAMA(png, info, kind.gamma);
    png_write_info(png, info);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = pixels.data() + static_cast<size_t>(y * width * bytes);
    // Takes the whole picture and, for Adam7, makes the passes itself. The rows point into pixels,
    // so both vectors must live until it returns.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

QImage readWithQt(const QByteArray& data) {
    QByteArray copy = data;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "png");
    return reader.read();
}

} // namespace

TEST(PlainPng, RgbaPicturesDecodeAsQtsReaderDecodesThem) {
    const struct {
        const char* what;
        Kind kind;
        QByteArray after; // bytes following IEND, as in the pack
    } rows[] = {
        {"plain", {}, {}},
        {"interlaced", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, {}},
        {"with a file gamma, not applied", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 1.0}, {}},
        {"followed by the next picture", {}, writePng({PNG_COLOR_TYPE_RGB, 8})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray data = writePng(row.kind) + row.after;
        const QImage expected = readWithQt(data);
        ASSERT_FALSE(expected.isNull());
        const QImage decoded = skin::decodePlainRgbaPng(data);
        EXPECT_EQ(decoded.format(), expected.format());
        // Pixels and format; the colour space Qt's reader notes from a gAMA chunk is not kept.
        QImage pixels = expected;
        pixels.setColorSpace(QColorSpace());
        EXPECT_EQ(decoded, pixels);
    }
}

TEST(PlainPng, OtherPicturesAndBrokenDataAreLeftToQtsReader) {
    // The damaged row swaps bytes 60 to 99 for x and keeps the length. Signature and IHDR fill
    // bytes 0 to 32, so the header still announces 8-bit RGBA and the fault lies in the compressed
    // pixels; the same holds for the cut at half length.
    const QByteArray good = writePng({});
    const struct {
        const char* what;
        QByteArray data;
    } rows[] = {
        {"RGB", writePng({PNG_COLOR_TYPE_RGB, 8})},
        {"16-bit RGBA", writePng({PNG_COLOR_TYPE_RGB_ALPHA, 16})},
        {"palette", writePng({PNG_COLOR_TYPE_PALETTE, 8})},
        {"grey", writePng({PNG_COLOR_TYPE_GRAY, 8})},
        {"cut short", good.left(good.size() / 2)},
        {"damaged", good.left(60) + QByteArray(40, 'x') + good.mid(100)},
        {"no PNG", QByteArray("GIF89a")},
        {"empty", QByteArray()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A failed writePng yields no bytes, which must be refused like the rest, so an empty row
        // other than the one meant to be empty stops the test here. The std::string makes !=
        // compare text instead of pointers.
        ASSERT_FALSE(row.data.isEmpty() && row.what != std::string("empty"));
        EXPECT_TRUE(skin::decodePlainRgbaPng(row.data).isNull());
    }
}
