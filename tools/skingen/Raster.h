#pragma once
// Small raster toolkit for the skin generator: float fields, value noise, distance fields and
// relief shading of shapes lit from the top left. Everything is deterministic.
#include <QColor>
#include <QImage>
#include <QPainterPath>

#include <cstdint>
#include <functional>
#include <vector>

namespace skingen {

struct Field {
    int w = 0, h = 0;
    std::vector<float> v;

    Field() = default;
    Field(int width, int height, float init = 0.f)
        : w(width), h(height), v(size_t(width) * size_t(height), init) {}
    float& operator()(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
    float operator()(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
    // Clamped to the edges.
    float at(int x, int y) const;
};

// Linear-light-free colour in 0..1 floats.
struct Rgb {
    float r = 0, g = 0, b = 0;
};
Rgb rgb(int r, int g, int b);
Rgb mix(Rgb a, Rgb b, float t);
Rgb operator*(Rgb c, float k);
Rgb operator+(Rgb a, Rgb b);

// A colour ramp: stops at increasing positions in 0..1.
class Ramp {
public:
    Ramp(std::initializer_list<std::pair<float, Rgb>> stops) : stops_(stops) {}
    Rgb operator()(float t) const;

private:
    std::vector<std::pair<float, Rgb>> stops_;
};

// Hash-based value noise and fractal sums, 0..1.
float hashNoise(int x, int y, uint32_t seed);
float valueNoise(float x, float y, uint32_t seed);
float fbm(float x, float y, int octaves, uint32_t seed);

// Antialiased coverage (0..1) of `path` on a w x h grid.
Field coverage(const QPainterPath& path, int w, int h);
// Distance in pixels from each covered pixel to the nearest uncovered one (0 outside).
Field distanceInside(const Field& cover);
// Three box passes, close to a Gaussian of the given radius.
Field blur(const Field& field, int radius);
Field shifted(const Field& field, int dx, int dy);

// A relief profile: height in pixels as a function of the distance to the shape's edge.
using Profile = std::function<float(float distance)>;
Profile roundedProfile(float radius, float depth);
Profile bevelProfile(float width, float depth);

struct Surface {
    // Colour before lighting.
    std::function<Rgb(int x, int y)> albedo;
    // Metals: the colour comes from a ramp looked up by how much the surface faces the light.
    const Ramp* metal = nullptr;
    float ambient = 0.55f;
    float diffuse = 0.6f;
    float specular = 0.25f;
    float shininess = 24.f;
};

// The shape `cover` raised by `profile` and lit from the top left, as premultiplied ARGB.
// `heightExtra` (optional) adds carved detail on top of the profile.
QImage relief(const Field& cover, const Profile& profile, const Surface& surface,
              const Field* heightExtra = nullptr);
// Same from a ready height field.
QImage shade(const Field& cover, const Field& height, const Surface& surface);

// A soft shadow of `cover`: black with the blurred coverage times `strength` as alpha.
QImage shadowOf(const Field& cover, int dx, int dy, int radius, float strength);
// Darkens the inner edge of a recess lit from the top left (top and left edges darkest).
QImage innerShadow(const Field& cover, int radius, float strength);

// Alpha-only image from a field (for masking with DestinationIn).
QImage alphaImage(const Field& field);

// No pixel of a picture may be pure white: the launcher's foreground window keys it out.
void avoidPureWhite(QImage& image);

} // namespace skingen
