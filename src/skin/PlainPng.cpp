/*
 * Decodes an 8-bit RGBA PNG held in memory straight into an ARGB32 image through libpng's
 * low-level reader. decodePlainRgbaPng owns the read cursor, the image and the row table;
 * decodeInto runs libpng over them and pulls its bytes through readInput. A refused format and a
 * libpng error both end as a null image.
 */
#include "PlainPng.h"

#include "LargeImage.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace skin {

namespace {

// What Qt's reader refuses to allocate by default, refused here too.
constexpr qint64 kMaxBytes = qint64(256) << 20;

struct Input {
    const unsigned char* data;
    size_t size;
    size_t at;
};

// Since `at` stays at or below `size`, the subtraction cannot wrap, whereas adding `count` to `at`
// could. png_error does not return: it jumps to the setjmp in decodeInto, so the copy never runs
// on a short input.
void readInput(png_structp png, png_bytep out, size_t count) {
    auto* input = static_cast<Input*>(png_get_io_ptr(png));
    if (input->size - input->at < count)
        png_error(png, "truncated");
    std::memcpy(out, input->data + input->at, count);
    input->at += count;
}

void ignoreWarning(png_structp, png_const_charp) {}

// libpng reports errors with longjmp: nothing here may need a destructor between setjmp and the
// end, so the rows' table is plain memory owned by the caller.
bool decodeInto(Input* input, QImage* image, std::vector<png_bytep>* rows) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, input, &readInput);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    // The limit itself still passes: 8192 x 8192 pixels at 4 bytes are exactly 256 MiB, and one
    // more row is refused.
    if (depth != 8 || colour != PNG_COLOR_TYPE_RGB_ALPHA || width == 0 || height == 0 ||
        qint64(width) * qint64(height) * 4 > kMaxBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_bgr(png); // B, G, R, A: QImage::Format_ARGB32 in memory on little-endian machines
    // Transformations have to be requested before png_read_update_info, which settles the row
    // layout that png_read_image then writes.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *image = makeLargeImage(QSize(static_cast<int>(width), static_cast<int>(height)),
                            QImage::Format_ARGB32);
    if (image->isNull()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*rows)[y] = image->scanLine(static_cast<int>(y));
    png_read_image(png, rows->data());
    // Reads on to IEND, so a stream cut off after its pixels fails too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

QImage decodePlainRgbaPng(QByteArrayView data) {
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return QImage();
    Input input{reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<size_t>(data.size()), 0};
    QImage image;
    std::vector<png_bytep> rows;
    if (!decodeInto(&input, &image, &rows))
        return QImage();
    return image;
}

} // namespace skin
