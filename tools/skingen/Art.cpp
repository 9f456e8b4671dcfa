/*
 * Paints an 800 x 600 window skin in code: the backdrop, its buttons and the layers of two
 * progress bars. Shapes start as vector paths, become coverage masks, are lit as metal or stone
 * and are then stacked with over(). drawSkin runs drawBackground first, because the button and bar
 * functions work on crops of that finished image and so carry the surrounding frame into their own
 * pictures. The scene in the art window is built separately, pixel by pixel, from seeded noise.
 * Backdrop shapes use window coordinates, while buttons and bars use those of their crop.
 */
#include "Art.h"

#include "Raster.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace skingen {

namespace {

// Window size in pixels. Masks for the backdrop are made at this size, so shapes can be given in
// window coordinates and combined without offsets.
constexpr int W = 800, H = 600;
constexpr float Pi = 3.14159265f;

// ---------------------------------------------------------------- compositing helpers

QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The painter lives only for this call. Qt allows one active painter per image, so callers must
// not hold their own painter on dst while calling this.
void over(QImage& dst, const QImage& src, QPoint at = {}) {
    QPainter painter(&dst);
    painter.drawImage(at, src);
}

// `src` kept only where `mask` covers.
QImage masked(QImage src, const Field& mask) {
    // src is taken by value and serves as the working copy. DestinationIn multiplies its existing
    // pixels by the mask's alpha, so the antialiased edge of the mask carries over.
    QPainter painter(&src);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, alphaImage(mask));
    return src;
}

// A flat colour with the alpha of `alpha`.
QImage tinted(const QImage& alpha, QColor colour) {
    QImage out = alpha;
    QPainter painter(&out);
    // SourceIn multiplies the fill by the alpha already there. The colour's own alpha counts too:
    // with alpha 200, a fully covered pixel ends at 200, not 255.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    return out;
}

// Cuts b out of a, mostly to turn two nested shapes into a ring. Both fields must have the same
// size, since b is read at a's indices. On a soft edge, 1 minus 0.4 leaves 0.6; where b is larger
// the result stops at 0.
Field minus(const Field& a, const Field& b) {
    Field out = a;
    for (size_t i = 0; i < out.v.size(); ++i)
        out.v[i] = std::max(0.f, a.v[i] - b.v[i]);
    return out;
}

// Factors above 1 strengthen a mask that blurring has thinned: with k = 2.2 a value of 0.3 becomes
// 0.66, and 0.5 is capped at 1.
Field scaled(Field f, float k) {
    for (float& v : f.v)
        v = std::clamp(v * k, 0.f, 1.f);
    return f;
}

// Returns 0 up to a and 1 from b on, with a soft curve between; a must be below b.
// smoothstep(0.45, 0.75, 0.6) has t = 0.5 and gives 0.5. Used on noise, it turns an even texture
// into separate patches.
float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.f, 1.f);
    return t * t * (3 - 2 * t);
}

// Channels are nominally 0 to 1, but sums of light may go beyond. Rounding and clamping happen
// only here, so earlier steps can overshoot freely: 0.5 becomes 128 and 1.3 becomes 255.
QColor qcolor(Rgb c, float alpha = 1.f) {
    auto b = [](float v) { return std::clamp(int(std::lround(v * 255.f)), 0, 255); };
    return QColor(b(c.r), b(c.g), b(c.b), b(alpha));
}

// ---------------------------------------------------------------- materials

const Ramp Gold{{0.f, rgb(34, 20, 8)},      {0.28f, rgb(104, 66, 24)},   {0.5f, rgb(168, 120, 48)},
                {0.68f, rgb(214, 172, 92)}, {0.86f, rgb(244, 220, 156)}, {1.f, rgb(252, 242, 210)}};
// Stands in for Gold on disabled buttons, so the shape stays the same and only the metal loses its
// colour.
const Ramp DullGold{{0.f, rgb(30, 26, 22)},     {0.3f, rgb(66, 58, 48)},
                    {0.5f, rgb(100, 90, 76)},   {0.7f, rgb(132, 122, 106)},
                    {0.9f, rgb(170, 162, 148)}, {1.f, rgb(190, 184, 172)}};
const Ramp Iron{{0.f, rgb(14, 14, 17)},  {0.32f, rgb(36, 36, 41)},    {0.5f, rgb(58, 58, 64)},
                {0.7f, rgb(92, 92, 99)}, {0.88f, rgb(150, 150, 156)}, {1.f, rgb(196, 196, 200)}};

// The surface keeps a pointer to the ramp, not a copy, so the ramp must outlive it. Gold and
// DullGold are namespace constants and do; a temporary ramp passed here would not.
Surface goldSurface(const Ramp& ramp = Gold) {
    Surface s;
    s.metal = &ramp;
    s.albedo = [](int x, int y) {
        const float n = 0.92f + 0.08f * fbm(float(x) / 5.f, float(y) / 5.f, 2, 71);
        return Rgb{n, n, n};
    };
    s.specular = 0.45f;
    s.shininess = 28.f;
    return s;
}

Surface ironSurface() {
    Surface s;
    s.metal = &Iron;
    s.albedo = [](int x, int y) {
        const float n = 0.85f + 0.25f * fbm(float(x) / 9.f, float(y) / 9.f, 3, 33);
        // Green and blue are held slightly below red, which takes some of the blue out of the cold
        // iron ramp.
        return Rgb{n, n * 0.98f, n * 0.96f};
    };
    s.specular = 0.3f;
    s.shininess = 20.f;
    return s;
}

// Weathered dark stone with a cold iron cast.
Surface stoneSurface() {
    Surface s;
    s.albedo = [](int x, int y) {
        const float fx = float(x), fy = float(y);
        // Three noise scales are layered: broad light and dark areas of about 60 px, grain of
        // about 4 px, and rare warm patches of about 140 px. The warm noise has no effect below
        // 0.45, and even a full patch mixes in only 55 percent of the brown.
        const float large = fbm(fx / 60.f, fy / 60.f, 4, 11);
        const float fine = fbm(fx / 4.f, fy / 4.f, 2, 12);
        const float warm = smoothstep(0.45f, 0.75f, fbm(fx / 140.f, fy / 140.f, 3, 13));
        Rgb c = mix(rgb(40, 40, 47), rgb(74, 72, 78), large);
        c = mix(c, rgb(70, 60, 52), warm * 0.55f);
        return c * (0.9f + 0.16f * fine);
    };
    s.diffuse = 0.75f;
    s.specular = 0.16f;
    s.shininess = 16.f;
    return s;
}

QImage goldRelief(const Field& cover, float radius = 1.6f, float depth = 2.4f,
                  const Ramp& ramp = Gold) {
    return relief(cover, roundedProfile(radius, depth), goldSurface(ramp));
}

QPainterPath circle(QPointF centre, qreal r) {
    QPainterPath path;
    path.addEllipse(centre, r, r);
    return path;
}

// addPolygon leaves the outline open, so it is closed explicitly. Points are listed clockwise on
// screen where shapes overlap under the winding rule, as in castlePath and pinesPath.
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

QPainterPath roundedRect(QRectF r, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A plate with pointed ends: the classic skinned-button outline.
QPainterPath pointedPlate(QRectF r, qreal point) {
    // The tips lie at half height, and point is how far they reach beyond the flat edges. A
    // rectangle at (13, 33) of 120 x 44 with point 18 has its top edge from x = 31 to 115 and tips
    // at x = 13 and 133, y = 55. point must stay below half the width, or the top corners would
    // cross.
    const qreal cy = r.center().y();
    return polygon({{r.left() + point, r.top()},
                    {r.right() - point, r.top()},
                    {r.right(), cy},
                    {r.right() - point, r.bottom()},
                    {r.left() + point, r.bottom()},
                    {r.left(), cy}});
}

// Text as a path, centred on `centre` by its ink.
QPainterPath textPath(const QString& text, const QFont& font, QPointF centre) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    // Font metrics include side bearings and room for descenders, which would push short capitals
    // off centre. The bounds of the outlines do not: ink from (1, -18) to (101, 0) has its centre
    // at (51, -9), so for a centre of (60, 15.5) the path moves by (9, 24.5).
    const QRectF ink = path.boundingRect();
    path.translate(centre - ink.center());
    return path;
}

QFont makeFont(const QString& family, qreal pixels, qreal spacing = 0, int weight = QFont::Normal) {
    QFont font(family);
    // Pixel sizes are whole numbers in Qt, so 12.5 becomes 13. Letter spacing below keeps its
    // fraction.
    font.setPixelSize(int(std::lround(pixels)));
    font.setWeight(QFont::Weight(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// ---------------------------------------------------------------- the painting

struct Canvas {
    // Colours as floats, row by row: the pixel (x, y) is at y * W + x. Many faint layers can be
    // blended here without rounding to 8 bits after each.
    std::vector<Rgb> px = std::vector<Rgb>(size_t(W) * H);
    // Blends c over the pixel with opacity a. Points outside the canvas are dropped, so star rays
    // and window glows need no bounds checks of their own. Opacity above 1 counts as 1.
    void put(int x, int y, Rgb c, float a) {
        if (x < 0 || y < 0 || x >= W || y >= H || a <= 0)
            return;
        Rgb& d = px[size_t(y) * W + size_t(x)];
        d = mix(d, c, std::min(a, 1.f));
    }
    // colour is called only for covered pixels and gets window coordinates, so a callback can look
    // up per-column data such as a ridge line.
    void fill(const Field& cover, const std::function<Rgb(int, int)>& colour, float alpha = 1) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (cover(x, y) > 0)
                    put(x, y, colour(x, y), cover(x, y) * alpha);
    }
    QImage image() const {
        QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < H; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < W; ++x) {
                const QColor c = qcolor(px[size_t(y) * W + size_t(x)]);
                // Each pixel becomes opaque, even those nothing was painted on. The caller
                // therefore has to cut the result to the art window before laying it on the
                // canvas.
                line[x] = qRgb(c.red(), c.green(), c.blue());
            }
        }
        return out;
    }
};

// A ridge line: y of the skyline at each x.
std::vector<float> ridge(float base, float amplitude, float scale, uint32_t seed, bool sharp) {
    std::vector<float> ys(W);
    for (int x = 0; x < W; ++x) {
        // The second noise coordinate is fixed, so this reads one line through the noise. For
        // sharp ridges the value is then folded around 0.5: 0.5 becomes 1, while 0.2 and 0.8 both
        // become 0.4, which gives creased peaks instead of round hills.
        float n = fbm(float(x) / scale, 0.5f, 5, seed);
        if (sharp)
            n = 1.f - std::abs(2.f * n - 1.f);
        // y grows downward, so a larger n means a higher peak. base is the valley level: with base
        // 356 and amplitude 62, n = 1 puts the summit at 294.
        ys[size_t(x)] = base - amplitude * n;
    }
    return ys;
}

// Gives the skyline a soft edge one pixel high. For a ridge at 300.2, row 299 gets 0, row 300 gets
// 0.3 and row 301 gets 1. ys needs an entry for each of the W columns.
Field belowRidge(const std::vector<float>& ys) {
    Field f(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            f(x, y) = std::clamp(float(y) - ys[size_t(x)] + 0.5f, 0.f, 1.f);
    return f;
}

QPainterPath castlePath() {
    QPainterPath p;
    // The towers, wall and crag overlap. Under Qt's default odd-even rule the overlaps would
    // become holes; the winding rule keeps them solid, and simplified() then merges the parts into
    // one outline.
    p.setFillRule(Qt::WindingFill);
    // The crag the castle stands on.
    p.addPath(polygon({{118, 360},
                       {142, 332},
                       {160, 318},
                       {178, 300},
                       {214, 296},
                       {240, 304},
                       {262, 318},
                       {286, 338},
                       {300, 360}}));
    // The body always runs down to y = 330, inside the crag, so no tower floats above the slope.
    // The roof overhangs by 2 px and dips 0.5 px into the body to hide the seam. For the keep, the
    // body spans x = 194 to 210 and the roof's tip is at (202, 210).
    auto tower = [&](qreal x, qreal top, qreal w, qreal roof) {
        p.addRect(QRectF(x, top, w, 330 - top));
        p.addPath(polygon({{x - 2, top + 0.5}, {x + w / 2, top - roof}, {x + w + 2, top + 0.5}}));
    };
    // Curtain wall with merlons.
    p.addRect(QRectF(170, 278, 86, 24));
    // Merlons are 4 px wide with 3 px gaps and reach from y = 274 to 279, one pixel into the wall
    // that starts at 278. The last one begins at x = 247.
    for (qreal x = 170; x < 254; x += 7)
        p.addRect(QRectF(x, 274, 4, 5));
    tower(166, 262, 12, 16);
    tower(194, 236, 16, 26); // keep
    tower(214, 250, 10, 18);
    tower(246, 266, 11, 14);
    // A thin spire on the keep.
    p.addRect(QRectF(201.2, 200, 1.6, 12));
    return p.simplified();
}

QPainterPath pinesPath(const std::vector<float>& ys, int from, int to, uint32_t seed) {
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    // The loop has no step of its own in the header; x advances at the end of the body by 4 px
    // plus a noise part, so the trees stand unevenly. The second argument of hashNoise differs
    // between height and step, which keeps the two from following each other.
    for (int x = from; x < to;) {
        const float h = 7.f + 14.f * hashNoise(x, 3, seed);
        const float w = h * 0.42f;
        // from and to may lie outside the window, so the column is clamped for the lookup only.
        // The 2 px sink the trunk line below the skyline, so that no gap shows on a slope.
        const float base = ys[size_t(std::clamp(x, 0, W - 1))] + 2.f;
        // Three stacked triangles, each narrower and higher than the last. For h = 20 their feet
        // are 0, 5.6 and 11.2 px above the base and their tips 11, 16.6 and 22.2 px, so each tier
        // overlaps the next.
        for (int tier = 0; tier < 3; ++tier) {
            const float ty = base - h * float(tier) * 0.28f;
            const float tw = w * (1.f - float(tier) * 0.25f);
            p.addPath(polygon({{x - tw, ty}, {qreal(x), ty - h * 0.55f}, {x + tw, ty}}));
        }
        x += 4 + int(9.f * hashNoise(x, 9, seed));
    }
    return p;
}

// Layers are painted from back to front, so the order of the blocks is the depth of the scene:
// sky, stars, moon, clouds, ranges, mist, castle, near hills. Most positions are fixed window
// coordinates, so moving the area alone does not move the scenery with it.
QImage drawPainting(const QRect& area) {
    Canvas c;
    const float top = float(area.top()), horizon = 342.f;

    // Sky: night above, embers of the sunset at the horizon.
    const Ramp sky{{0.f, rgb(9, 11, 26)},    {0.35f, rgb(24, 24, 54)},   {0.6f, rgb(60, 40, 72)},
                   {0.8f, rgb(132, 70, 66)}, {0.92f, rgb(196, 112, 66)}, {1.f, rgb(222, 146, 82)}};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Runs from 0 at the top of the area to 1 at the horizon and stays 1 below it. With the
        // area starting at y = 174, row 258 gives (258 - 174) / (342 - 174) = 0.5.
        const float t = std::clamp((float(y) - top) / (horizon - top), 0.f, 1.f);
        for (int x = area.left(); x <= area.right(); ++x) {
            const float dx = (float(x) - 430.f) / 300.f, dy = (float(y) - horizon) / 70.f;
            // A wide, flat glow centred on x = 430 at the horizon. The factor t * t in the mix
            // fades it out further up, so the night sky keeps its colour.
            const float glow = std::exp(-(dx * dx + dy * dy));
            Rgb col = mix(sky(t), rgb(246, 160, 84), glow * 0.8f * t * t);
            c.put(x, y, col, 1);
        }
    }

    // Stars, fewer toward the glow.
    for (int i = 0; i < 190; ++i) {
        // Positions come from hashes of the star's index, not from a random generator, so each run
        // draws the same sky. The second argument selects a separate value for column, row,
        // brightness and tint.
        const int x = area.left() + int(hashNoise(i, 1, 5) * float(area.width()));
        const float v = hashNoise(i, 2, 5);
        // Squaring v crowds the stars near the top: v = 0.5 lands 30 px down, not 60, and none is
        // placed more than 120 px down.
        const int y = area.top() + int(v * v * 120.f);
        // The cube makes bright stars rare. A hash of 0.5 gives only about 0.34; the small cross
        // of rays below needs b above 0.7, which takes a hash above roughly 0.84.
        const float b = 0.25f + 0.75f * std::pow(hashNoise(i, 3, 5), 3.f);
        const Rgb col = mix(rgb(200, 210, 250), rgb(250, 236, 210), hashNoise(i, 4, 5));
        c.put(x, y, col, b);
        if (b > 0.7f) {
            for (auto [ox, oy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                c.put(x + ox, y + oy, col, b * 0.3f);
        }
    }

    // The moon and its halo.
    const float mx = 606, my = 236, mr = 23;
    // The loop skips columns left of 420 to save work. There the halo has already fallen to about
    // 0.004, so the cut leaves no visible edge.
    for (int y = area.top(); y < 360; ++y) {
        for (int x = 420; x <= area.right(); ++x) {
            const float d = std::hypot(float(x) - mx, float(y) - my);
            c.put(x, y, rgb(176, 170, 206), 0.30f * std::exp(-std::max(0.f, d - mr) / 38.f));
            if (d < mr + 1) {
                // The disc's edge fades over one pixel: full at d = 22.5, gone at 23.5. The test
                // above lets in pixels up to 24, so the fade is never cut short.
                const float edge = std::clamp(mr + 0.5f - d, 0.f, 1.f);
                const float crater = fbm(float(x) / 7.f, float(y) / 7.f, 3, 21);
                const float limb = d / mr;
                // Squaring limb keeps the middle of the disc bright and darkens it mostly near the
                // rim: halfway out, only a quarter of the darker tone is mixed in.
                Rgb col = mix(rgb(246, 238, 214), rgb(196, 186, 170), limb * limb);
                col = col * (0.86f + 0.2f * crater);
                c.put(x, y, col, edge);
            }
        }
    }

    // Wisps of cloud, lit by the moon on one side and the sunset from below.
    for (int y = 196; y < 352; ++y) {
        // Confines the clouds to a band around row 292 that thins out smoothly above and below, so
        // the loop's own row limits do not show.
        const float band = std::exp(-std::pow((float(y) - 292.f) / 46.f, 2.f));
        for (int x = area.left(); x <= area.right(); ++x) {
            // The noise is stretched, 120 px across against 16 px down, which draws it out into
            // long flat streaks.
            const float n = fbm(float(x) / 120.f, float(y) / 16.f, 5, 41);
            const float density = smoothstep(0.46f, 0.72f, n) * band;
            if (density <= 0)
                continue;
            // Moonlight fades with distance from the moon, and the sunset grows with depth, from 0
            // at row 250 to 1 at row 360. The sunset is mixed in second, so it wins where both are
            // strong.
            const float moon = std::exp(-std::hypot(float(x) - mx, float(y) - my) / 120.f);
            const float sunset = std::clamp((float(y) - 250.f) / 110.f, 0.f, 1.f);
            Rgb col = mix(rgb(34, 30, 56), rgb(160, 146, 180), moon * 0.9f);
            col = mix(col, rgb(196, 104, 76), sunset * 0.75f);
            c.put(x, y, col, density * 0.8f);
        }
    }

    // Far, mid and near ranges, each darker and less hazy.
    const auto far = ridge(356, 62, 120, 51, true);
    c.fill(belowRidge(far), [&](int x, int y) {
        // Haze warms the range toward its foot: none down to row 300, full from row 370, and even
        // then it replaces only 55 percent of the base colour.
        const float haze = std::clamp((float(y) - 300.f) / 70.f, 0.f, 1.f);
        const float tex = fbm(float(x) / 18.f, float(y) / 9.f, 3, 52);
        return mix(rgb(62, 48, 84), rgb(150, 88, 84), haze * 0.55f) * (0.9f + 0.15f * tex);
    });
    const auto mid = ridge(382, 40, 70, 61, true);
    c.fill(belowRidge(mid), [&](int x, int y) {
        const float tex = fbm(float(x) / 12.f, float(y) / 6.f, 3, 62);
        // A lit edge on the crest, 3 px deep. It is 1 at the skyline, 0.5 at 1.5 px below it and
        // gone at 3 px.
        const float rim = std::clamp(1.f - (float(y) - mid[size_t(x)]) / 3.f, 0.f, 1.f);
        return mix(rgb(32, 25, 42) * (0.9f + 0.2f * tex), rgb(120, 70, 70), rim * 0.5f);
    });
    // Mist in the valleys.
    for (int y = 330; y <= area.bottom(); ++y) {
        // The mist is centred on row 372 and painted after the middle range but before the castle
        // and near hills, so it lies behind both of them.
        const float band = std::exp(-std::pow((float(y) - 372.f) / 20.f, 2.f));
        for (int x = area.left(); x <= area.right(); ++x) {
            const float n = fbm(float(x) / 90.f, float(y) / 8.f, 4, 71);
            c.put(x, y, rgb(150, 116, 130), band * smoothstep(0.35f, 0.8f, n) * 0.42f);
        }
    }
    // The castle on its crag, a few windows still lit.
    const Field castle = coverage(castlePath(), W, H);
    c.fill(castle, [](int, int) { return rgb(18, 14, 24); });
    // These positions are tied to the towers and wall in castlePath, so moving a tower means
    // moving its window too.
    for (auto [wx, wy] : {std::pair{200, 246},
                          {204, 258},
                          {170, 272},
                          {218, 262},
                          {250, 276},
                          {186, 288},
                          {232, 290}}) {
        // A soft halo of 11 x 11 pixels around each window. Opacity is 0.22 in the middle, about
        // 0.13 two pixels out and about 0.01 five pixels out, so its square outline stays unseen.
        // The lit window itself is two opaque pixels painted on top.
        for (int gy = -5; gy <= 5; ++gy)
            for (int gx = -5; gx <= 5; ++gx)
                c.put(wx + gx, wy + gy, rgb(240, 150, 60),
                      0.22f * std::exp(-float(gx * gx + gy * gy) / 8.f));
        c.put(wx, wy, rgb(252, 196, 110), 1);
        c.put(wx, wy + 1, rgb(236, 150, 70), 1);
    }
    // These hills are not folded into sharp crests, which sets the soft foreground apart from the
    // mountains behind.
    const auto nearHills = ridge(404, 22, 46, 81, false);
    Field near = belowRidge(nearHills);
    const Field pines = coverage(pinesPath(nearHills, area.left() - 6, area.right() + 6, 91), W, H);
    // Hills and trees are merged by taking the larger coverage, so they are painted as one shape
    // in one pass. Filling them separately would blend twice along shared edges and show a seam.
    for (size_t i = 0; i < near.v.size(); ++i)
        near.v[i] = std::max(near.v[i], pines.v[i]);
    c.fill(near, [&](int x, int y) {
        const float tex = fbm(float(x) / 10.f, float(y) / 10.f, 2, 82);
        return rgb(12, 10, 16) * (0.9f + 0.3f * tex);
    });

    // Vignette toward the frame.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const float dx = (float(x) - float(area.center().x())) / (float(area.width()) * 0.5f);
            const float dy = (float(y) - float(area.center().y())) / (float(area.height()) * 0.5f);
            // Distances run from -1 to 1 across the area, and the 0.35 leaves the middle
            // untouched. In a corner v is about 0.65, or 0.36 opacity; halfway down a side it is
            // about 0.25, or 0.14. This comes last so that it darkens the whole scene.
            const float v = std::clamp((dx * dx * 0.6f + dy * dy * 0.4f) - 0.35f, 0.f, 1.f);
            c.put(x, y, rgb(4, 3, 8), v * 0.55f);
        }
    }
    return c.image();
}

// ---------------------------------------------------------------- the frame

struct Frame {
    // Empty until frameShape fills it. The other members hold fixed window coordinates that the
    // painting code shares, so an opening and the trims around it stay aligned.
    QPainterPath outer;
    QRectF art{40, 174, 720, 244};
    QRectF console{36, 428, 728, 148};
    QPointF leftBoss{79, 156}, rightBoss{721, 156};
    qreal bossRadius = 37;
    QRectF plaque{292, 106, 216, 42};
};

Frame frameShape() {
    Frame f;
    // A slab with cut corners forms the base. The bulges at the sides, the foot and the crest each
    // share an edge with it, and the two bosses overlap it, so the unions give one connected
    // silhouette. That outline later decides which part of the window is visible.
    QPainterPath slab = polygon({{48, 150},
                                 {752, 150},
                                 {782, 180},
                                 {782, 576},
                                 {766, 592},
                                 {34, 592},
                                 {18, 576},
                                 {18, 180}});
    slab = slab.united(polygon({{18, 262}, {8, 274}, {8, 372}, {18, 384}}));
    slab = slab.united(polygon({{782, 262}, {792, 274}, {792, 372}, {782, 384}}));
    slab = slab.united(polygon({{346, 592}, {454, 592}, {428, 599}, {372, 599}}));
    slab = slab.united(polygon({{208, 150},
                                {236, 122},
                                {280, 98},
                                {350, 92},
                                {400, 56},
                                {450, 92},
                                {520, 98},
                                {564, 122},
                                {592, 150}}));
    slab = slab.united(circle(f.leftBoss, f.bossRadius));
    slab = slab.united(circle(f.rightBoss, f.bossRadius));
    f.outer = slab.simplified();
    return f;
}

// A raised dome (rivet, gem setting) with its shadow.
void rivet(QImage& canvas, QPointF at, qreal r, const Ramp& ramp = Gold) {
    // The mask is as large as the whole canvas even for a 3 px rivet, so the cost depends on the
    // canvas and not on r. The profile gets the rivet's own radius, so the curve reaches the
    // centre and leaves no flat top.
    const Field cover = coverage(circle(at, r), canvas.width(), canvas.height());
    over(canvas, tinted(shadowOf(cover, 1, 2, 2, 0.8f), QColor(0, 0, 0)));
    over(canvas, relief(cover, roundedProfile(float(r), float(r) * 1.2f), goldSurface(ramp)));
}

// A cut gem: a radial gradient ball with a highlight, in a gold bezel.
void gem(QImage& canvas, QPointF at, qreal r, QColor deep, QColor bright) {
    const Field bezel = coverage(circle(at, r + 2.5), canvas.width(), canvas.height());
    over(canvas, tinted(shadowOf(bezel, 1, 2, 3, 0.9f), QColor(0, 0, 0)));
    over(canvas, goldRelief(bezel, 2.f, 3.f));
    // Opened only now because the over() calls above use their own painters on the same canvas.
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient's centre sits up and to the left, as if lit from there, and its radius of 1.4 r
    // reaches past the far edge, so the stone darkens gradually toward the lower right.
    QRadialGradient g(at + QPointF(-r * 0.35, -r * 0.4), r * 1.4);
    g.setColorAt(0, bright);
    g.setColorAt(0.45, deep);
    g.setColorAt(1, deep.darker(260));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(at, r, r);
    // The highlight's gradient has the same radius as the ellipse it fills, so it reaches zero
    // alpha exactly at the ellipse's edge and leaves no outline.
    QRadialGradient shine(at + QPointF(-r * 0.4, -r * 0.45), r * 0.45);
    shine.setColorAt(0, QColor(250, 246, 236, 210));
    shine.setColorAt(1, QColor(250, 246, 236, 0));
    p.setBrush(shine);
    p.drawEllipse(at + QPointF(-r * 0.4, -r * 0.45), r * 0.45, r * 0.45);
}

// Carved recess: dark floor, shadowed on the lit side's rim.
void recess(QImage& canvas, const Field& cover, const std::function<Rgb(int, int)>& floor,
            float shadow = 0.85f) {
    // The plate is drawn at the canvas origin, so cover must be in canvas coordinates. floor
    // receives those same coordinates.
    QImage plate = blank(cover.w, cover.h);
    for (int y = 0; y < cover.h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(plate.scanLine(y));
        for (int x = 0; x < cover.w; ++x) {
            const float a = cover(x, y);
            if (a <= 0)
                continue;
            const QColor col = qcolor(floor(x, y));
            // The image format stores colours already multiplied by alpha, so each channel is
            // scaled by the coverage: 200 at half coverage is stored as 100 with alpha 127. A
            // channel larger than its alpha would be invalid.
            line[x] = qRgba(int(float(col.red()) * a), int(float(col.green()) * a),
                            int(float(col.blue()) * a), int(a * 255.f));
        }
    }
    over(canvas, plate);
    // Drawn after the floor, since it has to darken it. Values above the default, such as 1.2 for
    // a pressed button, make the recess look deeper.
    over(canvas, tinted(innerShadow(cover, 5, shadow), QColor(0, 0, 0)));
}

} // namespace

namespace {

// The trough a progress bar fills, in window coordinates.
QRect troughOf(const QRect& bar) {
    // The rectangle itself tells which bar is meant, and one other than FileProgress gets the
    // taller trough. The backdrop and the bar layers both use this function, so the fill lands
    // exactly in the carved trough.
    return bar == layout::FileProgress ? QRect(bar.left() + 8, bar.top() + 7, bar.width() - 16, 11)
                                       : QRect(bar.left() + 8, bar.top() + 9, bar.width() - 16, 13);
}

Rgb consoleFloor(int x, int y) {
    const float fx = float(x), fy = float(y);
    const float n = fbm(fx / 40.f, fy / 40.f, 3, 301);
    // Distance from (390, 505) on an ellipse, 330 px wide to each side and 90 px high. The warm
    // tone is mixed in at 55 percent in the centre and fades outward.
    const float d = std::hypot((fx - 390.f) / 330.f, (fy - 505.f) / 90.f);
    Rgb c = mix(rgb(20, 19, 23), rgb(30, 28, 32), n);
    return mix(c, rgb(46, 32, 24), std::exp(-d * d) * 0.55f);
}

void drawTroughs(QImage& canvas) {
    for (const QRect& bar : {layout::FileProgress, layout::TotalProgress}) {
        const QRectF t = troughOf(bar);
        const Field inner = coverage(roundedRect(t, 3), W, H);
        // Cutting the trough out of the wider shape leaves a 3 px iron ring. The inside stays free
        // for the recess, which is carved after it.
        const Field rim = minus(coverage(roundedRect(t.adjusted(-3, -3, 3, 3), 5), W, H), inner);
        over(canvas, tinted(shadowOf(rim, 1, 2, 2, 0.7f), QColor(0, 0, 0)));
        over(canvas, relief(rim, roundedProfile(2.f, 2.5f), ironSurface()));
        recess(canvas, inner, [](int x, int y) {
            return mix(rgb(8, 7, 10), rgb(16, 13, 14), fbm(float(x) / 20.f, float(y) / 5.f, 2, 17));
        });
    }
}

// Gold caps on both ends of a trough; in the decoration layer too, above fill and peak.
QPainterPath troughCaps(const QRect& bar) {
    // Each cap is 9 px wide. The left one reaches 6 px outside the trough and 3 px into it, the
    // right one 7 px outside and 2 px into it. Troughs start 8 px inside their bar, so the caps
    // still fit within the bar's rectangle.
    const QRectF t = troughOf(bar);
    QPainterPath caps;
    caps.addRoundedRect(QRectF(t.left() - 6, t.top() - 4, 9, t.height() + 8), 3, 3);
    caps.addRoundedRect(QRectF(t.right() - 2, t.top() - 4, 9, t.height() + 8), 3, 3);
    return caps;
}

// Right-hand boss: sockets where the close and minimise buttons sit.
void drawSockets(QImage& canvas) {
    // Holes are 1.5 px larger than the buttons on each side, leaving a dark gap around them. The
    // buttons are later drawn on crops of this backdrop, so the socket shows at their corners.
    for (const QRect& r : {layout::CloseBtn, layout::MinBtn}) {
        const Field hole =
            coverage(roundedRect(QRectF(r).adjusted(-1.5, -1.5, 1.5, 1.5), 3.5), W, H);
        recess(
            canvas, hole, [](int, int) { return rgb(10, 9, 12); }, 1.f);
    }
}

// Left-hand boss: an eight-pointed star, the house sign.
QPainterPath starPath(QPointF c, qreal outer, qreal inner) {
    QPolygonF poly;
    for (int i = 0; i < 16; ++i) {
        // Points alternate between the outer and inner radius every 22.5 degrees. Subtracting a
        // quarter turn puts the first outer point straight up.
        const qreal a = qreal(i) * Pi / 8 - Pi / 2;
        const qreal r = (i % 2) ? inner : outer;
        poly << c + QPointF(std::cos(a) * r, std::sin(a) * r);
    }
    QPainterPath p;
    p.addPolygon(poly);
    p.closeSubpath();
    return p;
}

// Builds the window from the openings outward: scene and console floor, stone, gold trims, crest,
// bosses, then small parts. Later steps paint over earlier ones, so the order matters, and the
// buttons and bars are cut from the result.
QImage drawBackground(const Fonts& fonts) {
    const Frame f = frameShape();
    const Field outer = coverage(f.outer, W, H);
    const Field art = coverage(roundedRect(f.art, 10), W, H);
    const Field console = coverage(roundedRect(f.console, 8), W, H);
    // Stone is shaded only where this mask has coverage, so the scene and console painted before
    // it stay visible.
    const Field frame = minus(minus(outer, art), console);

    QImage canvas = blank(W, H);
    // Art window and console floor.
    over(canvas, masked(drawPainting(f.art.toRect()), art));
    // Shades the scene along its edge, so it appears to lie behind the frame.
    over(canvas, tinted(innerShadow(art, 7, 1.1f), QColor(0, 0, 0)));
    recess(canvas, console, consoleFloor, 0.95f);

    // The stone frame: a rounded rim everywhere, a carved groove along the silhouette.
    {
        // Two distances are needed. dFrame counts from any edge of the stone, including the
        // openings, and shapes the rounded rim; dOuter counts from the silhouette alone, so the
        // groove follows the outside and not the windows.
        const Field dFrame = distanceInside(frame);
        const Field dOuter = distanceInside(outer);
        Field height(W, H);
        const Profile rim = roundedProfile(7.f, 7.f);
        for (size_t i = 0; i < height.v.size(); ++i) {
            if (dFrame.v[i] <= 0)
                continue;
            // The groove's middle runs 11 px inside the silhouette, 1.6 deep there. At 12.3 px g
            // is 1 and the depth has dropped to about 0.59.
            const float g = (dOuter.v[i] - 11.f) / 1.3f;
            height.v[i] = rim(dFrame.v[i]) - 1.6f * std::exp(-g * g);
        }
        // The height is blurred slightly first, which softens creases where rims meet so that they
        // do not catch the light as hard lines.
        over(canvas, shade(frame, blur(height, 1), stoneSurface()));
    }

    // Gold trims around the art window and the console.
    for (const auto& [rect, radius] : {std::pair{f.art, 10.0}, {f.console, 8.0}}) {
        // The ring lies on the stone from 2 to 5 px outside the opening. The corner radius grows
        // by the same amounts, which keeps the ring equally wide around the corners.
        const Field ring =
            minus(coverage(roundedRect(rect.adjusted(-5, -5, 5, 5), radius + 5), W, H),
                  coverage(roundedRect(rect.adjusted(-2, -2, 2, 2), radius + 2), W, H));
        over(canvas, tinted(shadowOf(ring, 1, 2, 2, 0.6f), QColor(0, 0, 0)));
        over(canvas, goldRelief(ring, 1.5f, 2.2f));
    }

    // The crest: recessed plaque, the name in raised gold, a ruby above.
    {
        const Field plaque = coverage(roundedRect(f.plaque, 6), W, H);
        const Field trim = minus(coverage(roundedRect(f.plaque.adjusted(-4, -4, 4, 4), 9), W, H),
                                 coverage(roundedRect(f.plaque.adjusted(-1, -1, 1, 1), 7), W, H));
        recess(canvas, plaque, [](int x, int y) {
            return mix(rgb(16, 14, 18), rgb(30, 24, 26),
                       fbm(float(x) / 30.f, float(y) / 8.f, 3, 7));
        });
        over(canvas, goldRelief(trim, 1.5f, 2.2f));
        QFont font = makeFont(fonts.latin, 29, 3);
        QPainterPath name = textPath(QStringLiteral("QUELLMARCH"), font, f.plaque.center());
        // The name's width depends on the font in use, so it is measured and shrunk if needed,
        // with 11 px kept free on each side. Of the plaque's 216 px, 194 are usable: a name 242.5
        // px wide gives fit 0.8, a 23 px font and 2.4 px spacing. It is never enlarged.
        const qreal fit = (f.plaque.width() - 22) / name.boundingRect().width();
        if (fit < 1) {
            font = makeFont(fonts.latin, 29 * fit, 3 * fit);
            name = textPath(QStringLiteral("QUELLMARCH"), font, f.plaque.center());
        }
        const Field letters = coverage(name, W, H);
        // The orange glow goes down first, then the shadow, then the metal, so the letters stay
        // crisp and the glow shows only around them.
        over(canvas, tinted(alphaImage(scaled(blur(letters, 4), 0.45f)), QColor(220, 120, 40)));
        over(canvas, tinted(shadowOf(letters, 1, 2, 1, 1.f), QColor(0, 0, 0)));
        over(canvas, goldRelief(letters, 1.3f, 2.f));
        gem(canvas, QPointF(400, 85), 8, QColor(120, 10, 16), QColor(250, 110, 100));
    }

    // Corner bosses.
    for (QPointF centre : {f.leftBoss, f.rightBoss}) {
        // Each boss is built up in place: a stone disc, a gold ring between radius 26.5 and 31,
        // then a dark floor that fills the ring exactly. The star and sockets have to come after
        // this loop, or the floor would cover them.
        const Field disc = coverage(circle(centre, f.bossRadius), W, H);
        over(canvas, tinted(shadowOf(disc, 2, 3, 4, 0.85f), QColor(0, 0, 0)));
        over(canvas, relief(disc, roundedProfile(8.f, 8.f), stoneSurface()));
        const Field ring =
            minus(coverage(circle(centre, 31), W, H), coverage(circle(centre, 26.5), W, H));
        over(canvas, tinted(shadowOf(ring, 1, 2, 2, 0.7f), QColor(0, 0, 0)));
        over(canvas, goldRelief(ring, 2.f, 2.6f));
        recess(canvas, coverage(circle(centre, 26.5), W, H), [](int x, int y) {
            return mix(rgb(18, 17, 21), rgb(30, 28, 32),
                       fbm(float(x) / 12.f, float(y) / 12.f, 2, 5));
        });
    }
    {
        const Field star = coverage(starPath(f.leftBoss, 19, 7.5), W, H);
        over(canvas, tinted(shadowOf(star, 1, 2, 2, 0.8f), QColor(0, 0, 0)));
        over(canvas, goldRelief(star, 2.5f, 3.f));
        gem(canvas, f.leftBoss, 4, QColor(120, 10, 16), QColor(250, 110, 100));
    }
    drawSockets(canvas);

    // Rivets along the frame.
    for (qreal x : {130.0, 166.0, 202.0, 598.0, 634.0, 670.0})
        rivet(canvas, QPointF(x, 162), 3);
    // Positions from 340 to 460 are left out to make room for the gem at the foot, so four of the
    // eighteen steps place no rivet.
    for (qreal x = 60; x <= 740; x += 40)
        if (x < 340 || x > 460)
            rivet(canvas, QPointF(x, 584), 3);
    for (qreal y = 232; y <= 552; y += 40) {
        rivet(canvas, QPointF(28, y), 3);
        rivet(canvas, QPointF(772, y), 3);
    }
    gem(canvas, QPointF(400, 592), 3.5, QColor(120, 10, 16), QColor(250, 110, 100));

    // The troughs are cut into the finished console floor, and the caps follow so that they cover
    // the ends of the iron rims.
    drawTroughs(canvas);
    for (const QRect& bar : {layout::FileProgress, layout::TotalProgress}) {
        const Field caps = coverage(troughCaps(bar), W, H);
        over(canvas, tinted(shadowOf(caps, 1, 1, 1, 0.8f), QColor(0, 0, 0)));
        over(canvas, goldRelief(caps, 2.f, 2.5f));
    }
    // Nothing outside the silhouette: the window is see-through there.
    return masked(canvas, outer);
}

} // namespace

namespace {

// Selects colours, glow and label offset in the drawing functions below. Pressed is used for the
// form pictures only, Disabled for the full check and start buttons only.
enum class Look { Normal, Hover, Pressed, Disabled };

// Button text in gold: a gradient fill over a dark cut, glowing when hovered.
void drawLabel(QImage& img, const QPainterPath& path, Look look, int glowRadius = 3) {
    const Field m = coverage(path, img.width(), img.height());
    if (look == Look::Hover) {
        // Blurring spreads the letters but thins them, so the mask is multiplied by 2.2 to give a
        // solid core with a soft edge. It must come before the shadow and the letters, or it would
        // veil them.
        over(img, tinted(alphaImage(scaled(blur(m, glowRadius), 2.2f)), QColor(255, 136, 40, 200)));
    }
    over(img, tinted(shadowOf(m, 0, 1, 1, 1.3f), QColor(0, 0, 0)));
    // The gradient runs over the height of the ink, not of the button, so each label shows the
    // full range from light to dark whatever its size.
    const QRectF ink = path.boundingRect();
    QLinearGradient g(ink.topLeft(), ink.bottomLeft());
    switch (look) {
    case Look::Hover:
        g.setColorAt(0, QColor(252, 242, 206));
        g.setColorAt(0.5, QColor(246, 206, 120));
        g.setColorAt(1, QColor(200, 136, 56));
        break;
    case Look::Disabled:
        g.setColorAt(0, QColor(128, 122, 112));
        g.setColorAt(1, QColor(78, 74, 68));
        break;
    case Look::Pressed:
        g.setColorAt(0, QColor(226, 200, 142));
        g.setColorAt(0.5, QColor(190, 146, 72));
        g.setColorAt(1, QColor(124, 84, 34));
        break;
    case Look::Normal:
        g.setColorAt(0, QColor(246, 228, 176));
        g.setColorAt(0.5, QColor(218, 174, 94));
        g.setColorAt(1, QColor(150, 102, 42));
        break;
    }
    // Opened after the last over() call, which needs the image free of other painters.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, g);
    // A hairline of the same gold gives the thin capitals a little more body.
    p.strokePath(path, QPen(QBrush(g), 0.4));
}

// t runs from 0 at the top of the panel's picture to 1 at the bottom, and glow is strongest in the
// middle. Pressed reverses the usual shading, darker above than below, so the panel looks pushed
// in; Pressed and Disabled ignore glow.
Rgb panelFloor(Look look, float t, float glow) {
    switch (look) {
    case Look::Hover:
        return mix(mix(rgb(70, 34, 16), rgb(28, 14, 10), t), rgb(150, 66, 20), glow * 0.7f);
    case Look::Pressed:
        return mix(rgb(12, 10, 11), rgb(22, 16, 15), t);
    case Look::Disabled:
        return mix(rgb(30, 30, 33), rgb(18, 18, 20), t);
    case Look::Normal:
        break;
    }
    return mix(mix(rgb(38, 26, 22), rgb(16, 12, 13), t), rgb(70, 32, 16), glow * 0.45f);
}

// A plate with pointed ends, iron body, gold rim and a recessed panel holding the text.
QImage plateButton(const QImage& bg, const QPainterPath& text, Look look, qreal point) {
    // The picture starts as the piece of backdrop behind the button, so the corners outside the
    // pointed plate already show the frame. The conversion also gives the premultiplied format
    // that over() and recess() work in.
    QImage img = bg.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = img.width(), h = img.height();
    // Half a pixel is kept free on each side, so the antialiased edge is not cut off by the image
    // border.
    const QRectF body(0.5, 0.5, w - 1, h - 1);
    const Field bodyC = coverage(pointedPlate(body, point), w, h);
    // Nested outlines give the bands: gold for the outer 2 px, iron up to 3.5 px, then the panel.
    // The tip is shortened with each inset, which keeps the slanted ends nearly parallel.
    const Field innerRim = coverage(pointedPlate(body.adjusted(2, 2, -2, -2), point - 1), w, h);
    const Field panel =
        coverage(pointedPlate(body.adjusted(3.5, 3.5, -3.5, -3.5), point - 1.6), w, h);
    over(img, relief(bodyC, roundedProfile(2.5f, 3.f), ironSurface()));
    over(img,
         goldRelief(minus(bodyC, innerRim), 1.2f, 1.6f, look == Look::Disabled ? DullGold : Gold));
    recess(
        img, panel,
        [&](int x, int y) {
            const float t = float(y) / float(h);
            const float dx = (float(x) - float(w) / 2) / (float(w) * 0.45f);
            const float dy = (float(y) - float(h) / 2) / (float(h) * 0.5f);
            return panelFloor(look, t, std::exp(-(dx * dx + dy * dy)));
        },
        look == Look::Pressed ? 1.2f : 0.8f);
    // A pressed label moves down by one pixel, in step with the deeper shadow of the panel.
    drawLabel(img, look == Look::Pressed ? text.translated(0, 1) : text, look);
    return img;
}

QImage startButton(const QImage& bg, const QPainterPath& text, Look look) {
    QImage img = bg.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = img.width(), h = img.height();
    const qreal cx = w / 2.0;
    // Builds the outline at a given inset: a pointed plate with a wedge above and one below. At
    // inset 0 the plate spans y = 25 to 85 and the wedges end at y = 4 and 105. Their bases lie 2
    // px inside the plate, so the union has no seam. Only cx follows the picture's size, so a
    // change to StartBtn's rectangle means adjusting the other numbers.
    auto seal = [&](qreal inset) {
        QPainterPath p = pointedPlate(
            QRectF(3 + inset, 25 + inset, 140 - 2 * inset, 60 - 2 * inset), 24 - inset * 0.6);
        p = p.united(polygon(
            {{cx - 30 + inset, 27 + inset}, {cx, 4 + inset * 1.4}, {cx + 30 - inset, 27 + inset}}));
        p = p.united(polygon({{cx - 30 + inset, 83 - inset},
                              {cx, 105 - inset * 1.4},
                              {cx + 30 - inset, 83 - inset}}));
        return p.simplified();
    };
    // The difference of the two outlines is the gold rim, while the iron body is raised over the
    // whole shape and shows inside it.
    const Field body = coverage(seal(0), w, h);
    const Field inner = coverage(seal(2.5), w, h);
    over(img, tinted(shadowOf(body, 2, 3, 3, 0.9f), QColor(0, 0, 0)));
    over(img, relief(body, roundedProfile(4.f, 5.f), ironSurface()));
    over(img, goldRelief(minus(body, inner), 1.4f, 2.f, look == Look::Disabled ? DullGold : Gold));

    // The ember glass behind the word.
    const Field panel = coverage(pointedPlate(QRectF(13, 33, 120, 44), 18), w, h);
    const Field panelRim = minus(coverage(pointedPlate(QRectF(9, 29.5, 128, 51), 21), w, h), panel);
    over(img, goldRelief(panelRim, 1.6f, 2.2f, look == Look::Disabled ? DullGold : Gold));
    recess(
        img, panel,
        [&](int x, int y) {
            const float dx = (float(x) - float(cx)) / 62.f, dy = (float(y) - 55.f) / 24.f;
            const float glow = std::exp(-(dx * dx + dy * dy) * 1.3f);
            // Only noise above 0.58 shows, which leaves scattered bright flecks instead of an even
            // texture.
            const float embers =
                smoothstep(0.58f, 0.8f, fbm(float(x) / 7.f, float(y) / 5.f, 4, 77));
            Rgb c;
            switch (look) {
            case Look::Disabled:
                c = mix(rgb(18, 18, 20), rgb(40, 38, 40), glow);
                break;
            case Look::Hover:
                // Embers are added, not mixed, so they flare where the glass is already bright.
                // Red can reach 214 + 120 = 334 on the 0 to 255 scale; recess() converts through
                // qcolor, which cuts it to 255.
                c = mix(rgb(60, 14, 8), rgb(214, 84, 24), glow) + rgb(120, 50, 10) * embers;
                break;
            default:
                c = mix(rgb(30, 8, 6), rgb(126, 34, 12), glow) + rgb(70, 24, 6) * embers;
                break;
            }
            return c;
        },
        1.f);
    const bool lit = look != Look::Disabled;
    const QColor deep = lit ? QColor(120, 10, 16) : QColor(44, 42, 46);
    const QColor bright = lit ? (look == Look::Hover ? QColor(255, 150, 120) : QColor(240, 96, 86))
                              : QColor(120, 118, 122);
    gem(img, QPointF(cx, 16), 4.5, deep, bright);
    gem(img, QPointF(cx, 93), 4.5, deep, bright);
    drawLabel(img, text, look, 5);
    return img;
}

// Close and minimise: a ruby in a gold bezel with the sign on it.
QImage smallGemButton(const QImage& bg, bool close, Look look) {
    // Coordinates are fixed for a picture of about 13 x 11 pixels and do not follow the size of
    // bg.
    QImage img = bg.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bezel(0, 0, 0, 11);
    bezel.setColorAt(0, QColor(240, 210, 140));
    bezel.setColorAt(0.5, QColor(176, 128, 54));
    bezel.setColorAt(1, QColor(96, 60, 22));
    p.setPen(Qt::NoPen);
    p.setBrush(bezel);
    p.drawRoundedRect(QRectF(0.3, 0.3, 12.4, 10.4), 3, 3);
    QRadialGradient ruby(QPointF(5, 3.5), 8);
    const QColor hi = look == Look::Hover     ? QColor(255, 118, 84)
                      : look == Look::Pressed ? QColor(120, 22, 18)
                                              : QColor(196, 40, 34);
    const QColor lo = look == Look::Hover ? QColor(120, 18, 10) : QColor(44, 4, 6);
    ruby.setColorAt(0, hi);
    ruby.setColorAt(1, lo);
    p.setBrush(ruby);
    p.drawRoundedRect(QRectF(1.4, 1.4, 10.2, 8.2), 2.2, 2.2);
    const qreal dy = look == Look::Pressed ? 0.6 : 0;
    // Called twice: first a dark copy 0.8 px lower, then the light sign over it, so the strokes
    // look raised. dy shifts both by the same amount when pressed.
    auto sign = [&](QColor colour, qreal offset) {
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
        if (close) {
            p.drawLine(QPointF(4.5, 3.5 + dy + offset), QPointF(8.5, 7.5 + dy + offset));
            p.drawLine(QPointF(8.5, 3.5 + dy + offset), QPointF(4.5, 7.5 + dy + offset));
        } else {
            p.drawLine(QPointF(3.8, 6.6 + dy + offset), QPointF(9.2, 6.6 + dy + offset));
        }
    };
    sign(QColor(20, 4, 4, 200), 0.8);
    sign(look == Look::Hover ? QColor(254, 240, 206) : QColor(242, 218, 160), 0);
    return img;
}

// Language switches: a tiny enamel plate with the language's sign.
QImage languageButton(const QImage& bg, const QString& sign, const QFont& font, QColor enamel,
                      Look look) {
    QImage img = bg.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The braces end this painter before drawLabel paints on the same image.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient bezel(0, 0, 0, 12);
        bezel.setColorAt(0, QColor(238, 206, 134));
        bezel.setColorAt(1, QColor(104, 66, 24));
        p.setPen(Qt::NoPen);
        p.setBrush(bezel);
        p.drawRoundedRect(QRectF(0.3, 0.3, 18.4, 11.4), 2.5, 2.5);
        QLinearGradient face(0, 1, 0, 11);
        const QColor top = look == Look::Hover ? enamel.lighter(150) : enamel;
        face.setColorAt(0, look == Look::Pressed ? top.darker(140) : top);
        face.setColorAt(1, top.darker(220));
        p.setBrush(face);
        p.drawRoundedRect(QRectF(1.3, 1.3, 16.4, 9.4), 1.8, 1.8);
    }
    const QPainterPath text = textPath(sign, font, QPointF(9.5, look == Look::Pressed ? 6.6 : 6.0));
    // Hover is passed on as Normal to leave out the label's glow, which would blur so small a
    // sign; the lighter enamel marks the state instead.
    drawLabel(img, text, look == Look::Hover ? Look::Normal : look, 1);
    return img;
}

// The parts of one progress bar. The first three are as large as the bar's rectangle and share its
// origin, so they can be stacked without offsets; peak has its own small size.
struct BarLayers {
    QImage background, bar, decoration, peak;
};

BarLayers progressLayers(const QImage& bg, const QRect& rect, const Ramp& fill, QColor glow,
                         int peakHeight) {
    BarLayers layers;
    const int w = rect.width(), h = rect.height();
    // Moves the trough from window to picture coordinates. For the file bar it then starts at (8,
    // 7), for the total bar at (8, 9).
    const QRectF trough = QRectF(troughOf(rect)).translated(-rect.topLeft());
    layers.background = bg.copy(rect).convertToFormat(QImage::Format_RGB32);

    // The fully filled bar: the background with molten metal in the trough.
    layers.bar = layers.background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        const Field inner = coverage(roundedRect(trough, 3), w, h);
        QImage metal = blank(w, h);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(metal.scanLine(y));
            // Position within the trough, taken at the middle of the row. In an 11 px trough the
            // first row gives about 0.05 and the last about 0.95, so the ramp is spread evenly
            // from top to bottom.
            const float t = std::clamp(
                (float(y) - float(trough.top()) + 0.5f) / float(trough.height()), 0.f, 1.f);
            for (int x = 0; x < w; ++x) {
                const float a = inner(x, y);
                if (a <= 0)
                    continue;
                const float swirl = fbm(float(x) / 9.f, float(y) / 3.f, 3, 505);
                // Slanted stripes that repeat about every 20 px. Together with the streaky noise
                // they vary the brightness only a little, so the ramp still sets the colour.
                const float bands = 0.5f + 0.5f * std::sin((float(x) + float(y) * 1.4f) / 3.2f);
                const Rgb c = fill(t) * (0.86f + 0.16f * swirl + 0.05f * bands);
                const QColor q = qcolor(c);
                // Stored premultiplied by the coverage, as blank() images require.
                line[x] = qRgba(int(float(q.red()) * a), int(float(q.green()) * a),
                                int(float(q.blue()) * a), int(a * 255));
            }
        }
        over(layers.bar, metal);
        // Blending needed alpha, but the result is solid, since the metal lies on a crop of the
        // backdrop.
        layers.bar = layers.bar.convertToFormat(QImage::Format_RGB32);
    }

    // Decoration: the trough's shading and glass, and the gold caps on top of everything.
    layers.decoration = blank(w, h);
    {
        const Field inner = coverage(roundedRect(trough, 3), w, h);
        // This layer stays transparent over most of the trough, so a fill placed beneath it shows
        // through with the shading on top.
        over(layers.decoration, tinted(innerShadow(inner, 3, 0.9f), QColor(0, 0, 0)));
        QImage glass = blank(w, h);
        {
            QPainter p(&glass);
            // The shine fades out over the upper 55 percent of the trough. It is painted as a
            // plain rectangle and then cut by masked(), so it follows the rounded ends.
            QLinearGradient g(0, trough.top(), 0, trough.top() + trough.height() * 0.55);
            g.setColorAt(0, QColor(250, 240, 220, 80));
            g.setColorAt(1, QColor(250, 240, 220, 0));
            p.fillRect(
                QRectF(trough.left(), trough.top() + 1, trough.width(), trough.height() * 0.55), g);
        }
        over(layers.decoration, masked(glass, inner));
        // The same outline as on the backdrop, shifted into the picture, so both sets of caps
        // coincide.
        const Field caps = coverage(troughCaps(rect).translated(-rect.topLeft()), w, h);
        over(layers.decoration, tinted(shadowOf(caps, 1, 1, 1, 0.8f), QColor(0, 0, 0)));
        over(layers.decoration, goldRelief(caps, 2.f, 2.5f));
    }

    // Peak: the hot head of the molten bar, trailing a glow behind it.
    const int pw = 23;
    layers.peak = blank(pw, peakHeight);
    for (int y = 0; y < peakHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(layers.peak.scanLine(y));
        // Height relative to the middle, from about -1 to 1, so the glow scales with peakHeight.
        // At a height of 21, row 0 gives about -0.95 and row 10 gives 0.
        const float vy = (float(y) + 0.5f - float(peakHeight) / 2.f) / (float(peakHeight) / 2.f);
        for (int x = 0; x < pw; ++x) {
            const float fx = float(x) + 0.5f;
            // The bright core sits at x = 19 of 23, near the right edge, which leaves the room on
            // the left for the trail.
            const float head =
                std::exp(-std::pow((fx - 19.f) / 1.7f, 2.f)) * std::exp(-std::pow(vy / 0.42f, 2.f));
            // The trail fades slowly to the left, over about 6.5 px, and quickly to the right,
            // over about 1.6 px, so the head seems to move right.
            const float trail =
                (fx < 19.f ? std::exp(-(19.f - fx) / 6.5f) : std::exp(-(fx - 19.f) / 1.6f)) *
                std::exp(-std::pow(vy / 0.3f, 2.f)) * 0.55f;
            const float halo = std::exp(-std::pow((fx - 18.f) / 4.5f, 2.f)) *
                               std::exp(-std::pow(vy / 0.75f, 2.f)) * 0.35f;
            const float a = std::clamp(head + trail + halo, 0.f, 1.f);
            // Below about one step of 8-bit alpha nothing would show, so the pixel stays fully
            // transparent.
            if (a <= 0.004f)
                continue;
            const Rgb hot = rgb(252, 244, 214);
            const Rgb tint = rgb(glow.red(), glow.green(), glow.blue());
            // The core turns pale and hot while trail and halo keep the bar's glow colour. The
            // factor 1.2 lets the full hot tone be reached slightly before the exact centre.
            const Rgb c = mix(tint, hot, std::clamp(head * 1.2f, 0.f, 1.f));
            const QColor q = qcolor(c);
            line[x] = qRgba(int(float(q.red()) * a), int(float(q.green()) * a),
                            int(float(q.blue()) * a), int(a * 255));
        }
    }
    return layers;
}

} // namespace

// Draws the backdrop, then fills skin.pack with numbered pictures and skin.form with named ones.
// Both fonts come from the caller, and the label sizes here are set to fit the fixed button
// rectangles.
Skin drawSkin(const Fonts& fonts) {
    Skin skin;
    const QImage background = drawBackground(fonts);
    skin.pack[-1] = background;
    // Crops the finished backdrop, so changes to the frame appear around the buttons without
    // further work.
    auto under = [&](const QRect& r) { return background.copy(r); };

    // Start, Full check and Cancel, in both languages.
    const struct {
        // Added to the picture numbers below, so the two languages use separate keys: the normal
        // start button is 56 in the first and 156 in the second.
        int base;
        QString start, fullCheck, cancel;
        QFont big, small;
    } languages[] = {
        {0, QStringLiteral("START"), QStringLiteral("FULL CHECK"), QStringLiteral("CANCEL"),
         makeFont(fonts.latin, 25, 3), makeFont(fonts.latin, 12.5, 1.2)},
        {100, QStringLiteral("開始遊戲"), QStringLiteral("完整檢查"), QStringLiteral("取消"),
         makeFont(fonts.cjk, 21, 2, QFont::Bold), makeFont(fonts.cjk, 13, 2, QFont::Bold)},
    };
    for (const auto& lang : languages) {
        // Cancel and Full check share this centre, which suits a picture of 120 x 31 pixels.
        // Unlike the link buttons further down, it does not follow the rectangles in layout.
        const QPointF plateCentre(60, 15.5);
        const QPainterPath cancel = textPath(lang.cancel, lang.small, plateCentre);
        const QPainterPath check = textPath(lang.fullCheck, lang.small, plateCentre);
        const QPainterPath start = textPath(lang.start, lang.big, QPointF(73, 55));
        const QImage cancelBg = under(layout::CancelBtn);
        const QImage checkBg = under(layout::FullCheckBtn);
        const QImage startBg = under(layout::StartBtn);
        // Cancel has only a normal and a hover picture. The other two buttons begin with a
        // disabled one, so the numbers do not follow the same pattern for all three.
        skin.pack[lang.base + 50] = plateButton(cancelBg, cancel, Look::Normal, 10);
        skin.pack[lang.base + 51] = plateButton(cancelBg, cancel, Look::Hover, 10);
        skin.pack[lang.base + 52] = plateButton(checkBg, check, Look::Disabled, 10);
        skin.pack[lang.base + 53] = plateButton(checkBg, check, Look::Normal, 10);
        skin.pack[lang.base + 54] = plateButton(checkBg, check, Look::Hover, 10);
        skin.pack[lang.base + 55] = startButton(startBg, start, Look::Disabled);
        skin.pack[lang.base + 56] = startButton(startBg, start, Look::Normal);
        skin.pack[lang.base + 57] = startButton(startBg, start, Look::Hover);
    }

    // The state pictures, named after the button's properties: up, over (hover), down.
    const std::pair<Look, QString> states[] = {{Look::Normal, QStringLiteral("up")},
                                               {Look::Hover, QStringLiteral("over")},
                                               {Look::Pressed, QStringLiteral("down")}};
    // Entries are appended in call order and names are not checked for duplicates, so each name
    // has to be unique.
    auto add = [&](const QString& name, const QImage& image) {
        skin.form.emplace_back(name, image);
    };
    for (const auto& [look, state] : states) {
        add(QStringLiteral("CloseBtn_%1.png").arg(state),
            smallGemButton(under(layout::CloseBtn), true, look));
        add(QStringLiteral("MinBtn_%1.png").arg(state),
            smallGemButton(under(layout::MinBtn), false, look));
        const QFont link = makeFont(fonts.latin, 11, 1);
        const struct {
            const char* name;
            QRect rect;
            QString text;
            qreal point;
        } links[] = {{"WebsiteBtn", layout::WebsiteBtn, QStringLiteral("WEBSITE"), 8},
                     {"CpBtn", layout::CpBtn, QStringLiteral("REGISTER"), 8},
                     {"FbBtn", layout::FbBtn, QStringLiteral("COMMUNITY"), 8},
                     {"ForumBtn", layout::ForumBtn, QStringLiteral("FORUM"), 6}};
        for (const auto& l : links) {
            // The label is centred from the rectangle's own size, so these buttons may be resized
            // in layout without touching this code.
            const QPainterPath text =
                textPath(l.text, link, QPointF(l.rect.width() / 2.0, l.rect.height() / 2.0));
            add(QStringLiteral("%1_%2.png").arg(QLatin1String(l.name), state),
                plateButton(under(l.rect), text, look, l.point));
        }
        add(QStringLiteral("engBtn_%1.png").arg(state),
            languageButton(under(layout::EngBtn), QStringLiteral("EN"),
                           makeFont(fonts.cjk, 8, 0.5, QFont::Bold), QColor(30, 44, 96), look));
        add(QStringLiteral("secondlangBtn_%1.png").arg(state),
            languageButton(under(layout::SecondLangBtn), QStringLiteral("中"),
                           makeFont(fonts.cjk, 9, 0, QFont::Bold), QColor(112, 18, 20), look));
    }

    // Both ramps run from bright at the top of the trough to dark at the bottom. The table below
    // keeps pointers to them, so they must stay alive until its loop has ended.
    const Ramp gold{{0.f, rgb(250, 222, 140)},
                    {0.3f, rgb(236, 176, 64)},
                    {0.7f, rgb(170, 96, 20)},
                    {1.f, rgb(92, 44, 8)}};
    const Ramp ember{{0.f, rgb(252, 160, 110)},
                     {0.3f, rgb(222, 70, 34)},
                     {0.7f, rgb(140, 22, 14)},
                     {1.f, rgb(70, 8, 8)}};
    const struct {
        const char* name;
        QRect rect;
        const Ramp* fill;
        QColor glow;
        int peakHeight;
    } bars[] = {{"file_progress", layout::FileProgress, &gold, QColor(250, 190, 80), 21},
                {"total_progress", layout::TotalProgress, &ember, QColor(250, 110, 60), 25}};
    for (const auto& b : bars) {
        // The pictures are named by bar and layer, such as file_progress_bar.png and
        // total_progress_peak.png.
        const BarLayers layers = progressLayers(background, b.rect, *b.fill, b.glow, b.peakHeight);
        add(QStringLiteral("%1_background.png").arg(QLatin1String(b.name)), layers.background);
        add(QStringLiteral("%1_bar.png").arg(QLatin1String(b.name)), layers.bar);
        add(QStringLiteral("%1_decoration.png").arg(QLatin1String(b.name)), layers.decoration);
        add(QStringLiteral("%1_peak.png").arg(QLatin1String(b.name)), layers.peak);
    }

    // Runs last, once each picture is complete, and changes the images in place. A picture added
    // after these loops would miss this step.
    for (auto& [number, image] : skin.pack)
        avoidPureWhite(image);
    for (auto& [name, image] : skin.form)
        avoidPureWhite(image);
    return skin;
}

} // namespace skingen
