/*
 * Turns shapes into lit pictures by way of float fields: coverage gives distance to the edge, a
 * profile turns distance into height, and the slope of the height decides how bright each pixel
 * is. relief runs that chain and ends in shade, which also accepts a ready height field. The
 * shadow functions shift and blur the same coverage and return black pictures whose alpha holds
 * the result. Fields passed together must have the same size, since they are walked by a common
 * index without a check.
 */
#include "Raster.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace skingen {

float Field::at(int x, int y) const {
    // The field must hold at least one pixel: with a width or height of 0 the clamp range would be
    // reversed.
    return (*this)(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
}

Rgb rgb(int r, int g, int b) {
    return Rgb{float(r) / 255.f, float(g) / 255.f, float(b) / 255.f};
}

Rgb mix(Rgb a, Rgb b, float t) {
    return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb operator*(Rgb c, float k) {
    return Rgb{c.r * k, c.g * k, c.b * k};
}

Rgb operator+(Rgb a, Rgb b) {
    return Rgb{a.r + b.r, a.g + b.g, a.b + b.b};
}

// Needs at least one stop, in increasing order. Positions outside the stops take the nearest end
// colour. With stops at 0.2 and 0.6, t = 0.3 mixes a quarter of the second colour into the first.
Rgb Ramp::operator()(float t) const {
    if (t <= stops_.front().first)
        return stops_.front().second;
    for (size_t i = 1; i < stops_.size(); ++i) {
        if (t <= stops_[i].first) {
            const float span = stops_[i].first - stops_[i - 1].first;
            return mix(stops_[i - 1].second, stops_[i].second,
                       span > 0 ? (t - stops_[i - 1].first) / span : 1.f);
        }
    }
    return stops_.back().second;
}

float hashNoise(int x, int y, uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so negative coordinates and overflow give the same
    // hash everywhere.
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // 24 bits fit a float exactly, so the result stays below 1 and is not rounded up to it.
    return float(h & 0xffffff) / float(0x1000000);
}

float valueNoise(float x, float y, uint32_t seed) {
    // floor, not a plain cast, keeps negative coordinates in the right cell: -0.3 belongs to cell
    // -1 with a fraction of 0.7, where a cast would give cell 0.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    // The smoothed weights have zero slope at both ends, so cell borders don't show as creases.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float a = hashNoise(ix, iy, seed), b = hashNoise(ix + 1, iy, seed);
    const float c = hashNoise(ix, iy + 1, seed), d = hashNoise(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Each octave has about twice the frequency and half the weight of the one before. Dividing by the
// summed weights (0.875 for three octaves) keeps the result in 0..1; octaves must be at least 1,
// or this divides 0 by 0.
float fbm(float x, float y, int octaves, uint32_t seed) {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += valueNoise(x, y, seed + uint32_t(i) * 101u) * amplitude;
        total += amplitude;
        x = x * 2.03f + 17.1f;
        y = y * 2.03f + 5.7f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

Field coverage(const QPainterPath& path, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read back.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, Qt::black);
    }
    Field field(w, h);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            field(x, y) = float(qAlpha(line[x])) / 255.f;
    }
    return field;
}

namespace {

// Squared distance transform of one line (Felzenszwalb and Huttenlocher).
void distanceLine(const std::vector<double>& f, std::vector<double>& d) {
    const int n = int(f.size());
    std::vector<int> v(size_t(n) + 1);
    std::vector<double> z(size_t(n) + 2);
    int k = 0;
    v[0] = 0;
    z[0] = -1e300;
    z[1] = 1e300;
    auto meet = [&](int q, int p) {
        return ((f[size_t(q)] + double(q) * q) - (f[size_t(p)] + double(p) * p)) /
               double(2 * q - 2 * p);
    };
    for (int q = 1; q < n; ++q) {
        double s = meet(q, v[size_t(k)]);
        // The new parabola meets the last one left of where that one starts, so the last one is
        // hidden and dropped. The -1e300 in z[0] stops this before k goes below 0.
        while (s <= z[size_t(k)]) {
            --k;
            s = meet(q, v[size_t(k)]);
        }
        ++k;
        v[size_t(k)] = q;
        z[size_t(k)] = s;
        z[size_t(k) + 1] = 1e300;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[size_t(k) + 1] < double(q))
            ++k;
        const int p = v[size_t(k)];
        d[size_t(q)] = double(q - p) * (q - p) + f[size_t(p)];
    }
}

} // namespace

// Runs the one-dimensional transform down the columns, then along the rows of that result, which
// yields exact squared distances. The added border also puts a zero in each line, so no covered
// pixel keeps the huge start value.
Field distanceInside(const Field& cover) {
    // One pixel of outside all around, so shapes that touch the edge get an edge there too.
    const int w = cover.w + 2, h = cover.h + 2;
    const double inf = 1e20;
    std::vector<double> grid(size_t(w) * size_t(h), 0.0);
    for (int y = 0; y < cover.h; ++y)
        for (int x = 0; x < cover.w; ++x)
            grid[size_t(y + 1) * size_t(w) + size_t(x + 1)] = cover(x, y) >= 0.5f ? inf : 0.0;
    std::vector<double> f, d;
    f.resize(size_t(h));
    d.resize(size_t(h));
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            f[size_t(y)] = grid[size_t(y) * size_t(w) + size_t(x)];
        distanceLine(f, d);
        for (int y = 0; y < h; ++y)
            grid[size_t(y) * size_t(w) + size_t(x)] = d[size_t(y)];
    }
    f.resize(size_t(w));
    d.resize(size_t(w));
    for (int y = 0; y < h; ++y) {
        std::copy_n(grid.begin() + ptrdiff_t(y) * w, w, f.begin());
        distanceLine(f, d);
        std::copy_n(d.begin(), w, grid.begin() + ptrdiff_t(y) * w);
    }
    Field out(cover.w, cover.h);
    for (int y = 0; y < cover.h; ++y) {
        for (int x = 0; x < cover.w; ++x) {
            const float c = cover(x, y);
            // Taking off half a pixel measures from the pixel's edge rather than the next centre:
            // a covered pixel beside an uncovered one has distance 1 and gets 0.5. This joins up
            // with the partly covered rim, which uses its coverage below 0.5 as distance.
            out(x, y) =
                c < 0.5f ? c
                         : float(std::sqrt(grid[size_t(y + 1) * size_t(w) + size_t(x + 1)])) - 0.5f;
        }
    }
    return out;
}

namespace {

// Keeps a running sum, so the cost doesn't depend on r. in and out must be different fields,
// because values already passed are read again when they leave the window. Beyond the ends the
// edge value repeats.
void boxPass(const Field& in, Field& out, int r, bool horizontal) {
    const int n = horizontal ? in.w : in.h;
    const int lines = horizontal ? in.h : in.w;
    const float scale = 1.f / float(2 * r + 1);
    for (int line = 0; line < lines; ++line) {
        auto get = [&](int i) {
            i = std::clamp(i, 0, n - 1);
            return horizontal ? in(i, line) : in(line, i);
        };
        float sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += get(i);
        for (int i = 0; i < n; ++i) {
            (horizontal ? out(i, line) : out(line, i)) = sum * scale;
            sum += get(i + r + 1) - get(i - r);
        }
    }
}

} // namespace

Field blur(const Field& field, int radius) {
    if (radius <= 0)
        return field;
    Field a = field, b(field.w, field.h);
    // A radius of 5 gives boxes reaching 3 pixels to each side, so three passes spread a value up
    // to 9 pixels.
    const int r = std::max(1, int(std::lround(float(radius) / 1.73f)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(a, b, r, true);
        boxPass(b, a, r, false);
    }
    return a;
}

Field shifted(const Field& field, int dx, int dy) {
    Field out(field.w, field.h);
    for (int y = 0; y < field.h; ++y)
        for (int x = 0; x < field.w; ++x) {
            const int sx = x - dx, sy = y - dy;
            out(x, y) = (sx >= 0 && sy >= 0 && sx < field.w && sy < field.h) ? field(sx, sy) : 0.f;
        }
    return out;
}

// A quarter-ellipse: steep at the edge and level from radius inwards. With radius 4 and depth 2,
// distance 2 gives about 1.73. The radius must be above 0, as it is a divisor.
Profile roundedProfile(float radius, float depth) {
    return [=](float d) {
        const float t = std::min(d, radius) / radius;
        return depth * std::sqrt(std::max(0.f, 1.f - (1.f - t) * (1.f - t)));
    };
}

// An S-shaped slope, level at both the foot and the top; halfway in, it has half the depth. The
// width must be above 0.
Profile bevelProfile(float width, float depth) {
    return [=](float d) {
        const float t = std::min(d, width) / width;
        return depth * t * t * (3 - 2 * t);
    };
}

namespace {

struct Vec {
    float x, y, z;
};

Vec normalized(Vec v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vec{v.x / len, v.y / len, v.z / len};
}

float dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

const Vec Light = normalized({-0.55f, -0.7f, 0.75f});
// Halfway between the light and a viewer looking straight down on the picture, for the highlight.
// It is built from Light, which must therefore stay defined above it.
const Vec Half = normalized({Light.x, Light.y, Light.z + 1.f});

int byte(float v) {
    return std::clamp(int(std::lround(v * 255.f)), 0, 255);
}

} // namespace

QImage shade(const Field& cover, const Field& height, const Surface& surface) {
    QImage out(cover.w, cover.h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Subtracted from each highlight below, so flat ground gets none and keeps its plain colour.
    const float flatSpecular = std::pow(Half.z, surface.shininess);
    for (int y = 0; y < cover.h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < cover.w; ++x) {
            const float a = cover(x, y);
            if (a <= 0.f)
                continue;
            const float hx = (height.at(x + 1, y) - height.at(x - 1, y)) * 0.5f;
            const float hy = (height.at(x, y + 1) - height.at(x, y - 1)) * 0.5f;
            // Y grows downwards, so the light's negative x and y mean top left. Height rising to
            // the right tilts the normal left, towards the light, which brightens a raised shape's
            // left side.
            const Vec n = normalized({-hx, -hy, 1.f});
            const float facing = dot(n, Light) - Light.z; // 0 on flat ground
            const float spec =
                surface.specular *
                std::max(0.f,
                         std::pow(std::max(0.f, dot(n, Half)), surface.shininess) - flatSpecular);
            Rgb base = surface.albedo ? surface.albedo(x, y) : Rgb{1, 1, 1};
            Rgb c;
            if (surface.metal) {
                // Flat ground looks up the middle of the ramp at 0.5; slopes towards the light
                // move up it, slopes away move down.
                const Rgb m = (*surface.metal)(std::clamp(0.5f + facing * 1.1f, 0.f, 1.f));
                c = Rgb{m.r * base.r, m.g * base.g, m.b * base.b};
            } else {
                c = base * std::max(0.f, 1.f + surface.diffuse * facing * 1.6f);
            }
            c = c + Rgb{spec, spec * 0.95f, spec * 0.85f};
            // Premultiplied: no component may exceed the alpha.
            c = Rgb{std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f),
                    std::clamp(c.b, 0.f, 1.f)};
            line[x] = qRgba(byte(c.r * a), byte(c.g * a), byte(c.b * a), byte(a));
        }
    }
    return out;
}

QImage relief(const Field& cover, const Profile& profile, const Surface& surface,
              const Field* heightExtra) {
    const Field distance = distanceInside(cover);
    Field height(cover.w, cover.h);
    for (size_t i = 0; i < height.v.size(); ++i)
        height.v[i] = distance.v[i] > 0 ? profile(distance.v[i]) : 0.f;
    if (heightExtra)
        for (size_t i = 0; i < height.v.size(); ++i)
            height.v[i] += heightExtra->v[i];
    // The light blur evens out ridges where distances from different edges meet; the coverage
    // itself stays sharp.
    return shade(cover, blur(height, 1), surface);
}

QImage alphaImage(const Field& field) {
    QImage out(field.w, field.h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < field.h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < field.w; ++x) {
            const int a = byte(std::clamp(field(x, y), 0.f, 1.f));
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    return out;
}

QImage shadowOf(const Field& cover, int dx, int dy, int radius, float strength) {
    Field f = blur(shifted(cover, dx, dy), radius);
    for (float& v : f.v)
        v = std::clamp(v * strength, 0.f, 1.f);
    return alphaImage(f);
}

QImage innerShadow(const Field& cover, int radius, float strength) {
    Field outside(cover.w, cover.h);
    for (size_t i = 0; i < cover.v.size(); ++i)
        outside.v[i] = 1.f - cover.v[i];
    // The uncovered area moves right and down into the shape, so the blur reaches furthest in from
    // the top and left. Multiplying by the coverage then cuts off what falls outside.
    Field f = blur(shifted(outside, 2, 3), radius);
    for (size_t i = 0; i < f.v.size(); ++i)
        f.v[i] = std::clamp(f.v[i] * strength, 0.f, 1.f) * cover.v[i];
    return alphaImage(f);
}

void avoidPureWhite(QImage& image) {
    // In premultiplied form half-transparent white is stored as grey and would slip past the test,
    // so the comparison needs straight colours. The caller's picture stays in this format.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xffffff) == 0xffffff)
                line[x] = (line[x] & 0xff000000u) | 0xfefefe;
    }
}

} // namespace skingen
