/*
 * Pixel arithmetic and drawing done in plain memory. The drawing functions first cut the picture's
 * rectangle to the requested area and to the surface's clip, then visit just the pixels left, so
 * coordinates partly or wholly outside need no check by the caller. Blending takes straight alpha
 * and treats the surface as opaque; a premultiplied raster would have its colours scaled twice.
 */
#include "Raster.h"

#include <algorithm>

// Rectangles that don't meet give an inverted result: columns 0 to 10 with 20 to 30 yield left 20,
// right 10. empty() reports that as empty, and the drawing loops do no pass over it.
Rect Rect::intersected(const Rect& other) const {
    return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
}

Raster::Raster(int w, int h, uint32_t fill)
    : width(std::max(w, 0)), height(std::max(h, 0)),
      pixels(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), fill) {}

bool Raster::hasTransparency() const {
    return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return alphaOf(p) != 255; });
}

Raster Raster::opaque() const {
    Raster out = *this;
    for (uint32_t& p : out.pixels)
        p |= 0xFF000000u;
    return out;
}

Raster Raster::premultiplied() const {
    Raster out = *this;
    for (uint32_t& p : out.pixels) {
        const uint32_t a = alphaOf(p);
        // Colour 200 at alpha 128 becomes (25600 + 127) / 255 = 100. Alpha 0 clears the colour to
        // 0, and no channel ends up above its alpha.
        const auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
        p = (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) |
            scale(p & 0xFF);
    }
    return out;
}

namespace {

uint32_t blend(uint32_t under, uint32_t over) {
    const uint32_t a = over >> 24;
    if (a == 255)
        return over;
    if (a == 0)
        return under;
    // White over black at alpha 128 gives (255 * 128 + 127) / 255 = 128.
    const auto mix = [a](uint32_t u, uint32_t o) { return (o * a + u * (255 - a) + 127) / 255; };
    return 0xFF000000u | (mix((under >> 16) & 0xFF, (over >> 16) & 0xFF) << 16) |
           (mix((under >> 8) & 0xFF, (over >> 8) & 0xFF) << 8) | mix(under & 0xFF, over & 0xFF);
}

template <typename Put>
void draw(Surface& dst, const Raster& src, int x, int y, const Rect& area, Put put) {
    // Since r lies within the picture's rectangle, col - x and row - y are valid source positions:
    // with x = -5 and a clip starting at 0, reading begins at source column 5.
    const Rect r =
        Rect{x, y, x + src.width, y + src.height}.intersected(area).intersected(dst.clip);
    for (int row = r.top; row < r.bottom; ++row)
        for (int col = r.left; col < r.right; ++col)
            put(dst.at(col, row), src.at(col - x, row - y));
}

} // namespace

void copyOpaque(Surface& dst, const Raster& src, int x, int y, const Rect& area) {
    draw(dst, src, x, y, area, [](uint32_t& d, uint32_t s) { d = s | 0xFF000000u; });
}

void blendOver(Surface& dst, const Raster& src, int x, int y, const Rect& area) {
    draw(dst, src, x, y, area, [](uint32_t& d, uint32_t s) { d = blend(d, s); });
}

void blendScaled(Surface& dst, const Raster& src, const Rect& target, const Rect& area) {
    // An empty target has to leave here, as its width and height are divisors below.
    if (src.empty() || target.empty())
        return;
    const Rect r = target.intersected(area).intersected(dst.clip);
    for (int row = r.top; row < r.bottom; ++row) {
        // Measured from the target's top, not the clipped one, so a partial repaint picks the same
        // source rows as a full one. With 10 source rows over 20, offset 19 gives 19 * 10 / 20 =
        // 9, the last row.
        const int sy = int(int64_t(row - target.top) * src.height / target.height());
        for (int col = r.left; col < r.right; ++col) {
            const int sx = int(int64_t(col - target.left) * src.width / target.width());
            dst.at(col, row) = blend(dst.at(col, row), src.at(sx, sy));
        }
    }
}
