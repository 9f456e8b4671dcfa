#pragma once
// Pixels in the order a 32-bit top-down device-independent bitmap keeps them (blue, green, red,
// alpha), rows without padding, and the few ways the window draws them: opaque copies, alpha
// blending over an opaque surface, premultiplication for a layered window.
#include <cstdint>
#include <vector>

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    Rect intersected(const Rect& other) const;
};

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, straight (not premultiplied) alpha

    Raster() = default;
    Raster(int w, int h, uint32_t fill = 0);
    bool empty() const { return width <= 0 || height <= 0; }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    static uint8_t alphaOf(uint32_t pixel) { return uint8_t(pixel >> 24); }
    // Whether any pixel is less than fully opaque.
    bool hasTransparency() const;
    // Every pixel's alpha set to 255, the colours as stored.
    Raster opaque() const;
    // Colours scaled by alpha, each rounded to nearest ((c * a + 127) / 255).
    Raster premultiplied() const;
};

// The surface controls paint on, in window coordinates; nothing outside `clip` is touched.
struct Surface {
    uint32_t* bits = nullptr; // top-down rows of `stride` pixels
    int stride = 0;
    Rect clip;
    uint32_t& at(int x, int y) { return bits[size_t(y) * size_t(stride) + size_t(x)]; }
};

// `src`'s pixels, unblended, into `dst` at (x, y) (window coordinates), within `area` too.
void copyOpaque(Surface& dst, const Raster& src, int x, int y, const Rect& area);
// `src` blended by its alpha over `dst` at (x, y), within `area` too.
void blendOver(Surface& dst, const Raster& src, int x, int y, const Rect& area);
// `src` scaled into `target` (nearest pixel) and blended by its alpha, within `area` too.
void blendScaled(Surface& dst, const Raster& src, const Rect& target, const Rect& area);
