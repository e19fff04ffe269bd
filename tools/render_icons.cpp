// quillon-icons OUTDIR SIZE...: draws Quillon's icon (the same shapes as data/quillon.svg:
// a dark block with a blue bar, four archive blocks and a red quill) at each SIZE and writes
// OUTDIR/SIZExSIZE/apps/quillon.png. Runs at build time, so the installed PNG icons come
// from our own drawing code and need no SVG renderer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "texture/png_file.h"

namespace {

struct tPoint {
    double x, y;
};

struct tColour {
    double r, g, b;
};

constexpr tColour Hex(uint32_t rgb) {
    return {double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF)};
}

// A filled shape in the 64 x 64 design space.
struct tShape {
    enum class eKind { RoundRect, Polygon } kind = eKind::RoundRect;
    double x = 0, y = 0, w = 0, h = 0, radius = 0;  // RoundRect
    std::vector<tPoint> points;                      // Polygon (closed)
    tColour fill{};
    double stroke = 0;  // width of a white outline, 0 for none
};

bool InRoundRect(const tShape& s, double px, double py) {
    if (px < s.x || px > s.x + s.w || py < s.y || py > s.y + s.h) return false;
    const double r = s.radius;
    // Nearest point of the rectangle shrunk by the radius on each side. Along a straight edge the
    // offset has one axis only; in a corner it is measured from the arc's centre. The radius may
    // not exceed half of w or h, or clamp gets reversed bounds: the bar, 12 high with radius 6, is
    // just at that limit. Radius 0 gives a zero offset, so square corners pass.
    const double cx = std::clamp(px, s.x + r, s.x + s.w - r);
    const double cy = std::clamp(py, s.y + r, s.y + s.h - r);
    const double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

// Even-odd test: counts the edges crossed by a ray from the point towards larger x, and an odd
// count means inside.
bool InPolygon(const std::vector<tPoint>& poly, double px, double py) {
    bool inside = false;
    // j trails i by one and starts at the last point, so the closing edge is tested without
    // repeating the first point.
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const tPoint& a = poly[i];
        const tPoint& b = poly[j];
        // Comparing both ends with the same strict test counts a vertex shared by two edges
        // consistently and skips horizontal edges, so the division by b.y - a.y is never by zero.
        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

double DistanceToOutline(const std::vector<tPoint>& poly, double px, double py) {
    double best = 1e9;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const tPoint& a = poly[j];
        const tPoint& b = poly[i];
        const double vx = b.x - a.x, vy = b.y - a.y;
        const double len2 = vx * vx + vy * vy;
        // Position along the edge of the point's projection, 0 at a and 1 at b. An edge of zero
        // length is treated as its single point.
        double t = len2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / len2 : 0;
        // Without the clamp the distance would be to the endless line through the edge, and the
        // outline would run on past its corners.
        t = std::clamp(t, 0.0, 1.0);
        const double dx = px - (a.x + t * vx), dy = py - (a.y + t * vy);
        best = std::min(best, std::sqrt(dx * dx + dy * dy));
    }
    return best;
}

void AddCubic(std::vector<tPoint>& out, tPoint p0, tPoint p1, tPoint p2, tPoint p3) {
    // Starts at 1 because the caller has already added p0; the last step, t = 1, adds p3. The
    // quill thus has 1 + 24 + 1 + 24 = 50 points.
    for (int i = 1; i <= 24; ++i) {
        const double t = i / 24.0, u = 1 - t;
        out.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                       u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
}

std::vector<tShape> Shapes() {
    std::vector<tShape> s;
    auto rect = [&](double x, double y, double w, double h, double r, uint32_t rgb) {
        tShape t;
        t.kind = tShape::eKind::RoundRect;
        t.x = x, t.y = y, t.w = w, t.h = h, t.radius = r, t.fill = Hex(rgb);
        s.push_back(t);
    };
    // Painting order matters: the bar shares the block's top corners and radius and must come
    // after it, and the quill comes last to lie over everything.
    rect(4, 6, 56, 52, 6, 0x1d3557);
    rect(4, 6, 56, 12, 6, 0x3a86ff);
    rect(10, 24, 18, 12, 0, 0xf1faee);
    rect(32, 24, 18, 12, 0, 0xf1faee);
    rect(10, 40, 18, 12, 0, 0xf1faee);
    rect(32, 40, 18, 12, 0, 0xa8dadc);
    // The quill: M58 10 C44 18 38 32 34 50 L37 51 C42 36 48 24 60 14 Z
    tShape quill;
    quill.kind = tShape::eKind::Polygon;
    quill.points.push_back({58, 10});
    AddCubic(quill.points, {58, 10}, {44, 18}, {38, 32}, {34, 50});
    quill.points.push_back({37, 51});
    AddCubic(quill.points, {37, 51}, {42, 36}, {48, 24}, {60, 14});
    quill.fill = Hex(0xe63946);
    // Centred on the outline, so white reaches 0.75 units to either side.
    quill.stroke = 1.5;
    s.push_back(quill);
    return s;
}

// Colour and coverage of one sample point: shapes painted in order, later over earlier.
bool Sample(const std::vector<tShape>& shapes, double x, double y, tColour& out) {
    bool any = false;
    for (const tShape& s : shapes) {
        if (s.kind == tShape::eKind::RoundRect) {
            if (InRoundRect(s, x, y)) out = s.fill, any = true;
            continue;
        }
        const bool in = InPolygon(s.points, x, y);
        const bool onStroke = s.stroke > 0 && DistanceToOutline(s.points, x, y) <= s.stroke / 2;
        // Tested before the fill, because the inner half of the outline also lies inside the
        // polygon and would otherwise take the fill colour.
        if (onStroke) {
            out = {255, 255, 255};
            any = true;
        } else if (in) {
            out = s.fill;
            any = true;
        }
    }
    return any;
}

std::vector<uint32_t> Render(int size) {
    const std::vector<tShape> shapes = Shapes();
    constexpr int kGrid = 4;  // 16 samples a pixel
    std::vector<uint32_t> argb(size_t(size) * size);
    const double scale = 64.0 / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, cover = 0;
            for (int sy = 0; sy < kGrid; ++sy) {
                for (int sx = 0; sx < kGrid; ++sx) {
                    tColour c{};
                    // Samples sit at the centres of the 4 x 4 sub-cells. At size 16 the scale is
                    // 4, so the first sample of pixel 0 is at 0.125 * 4 = 0.5.
                    const double x = (px + (sx + 0.5) / kGrid) * scale;
                    const double y = (py + (sy + 0.5) / kGrid) * scale;
                    if (Sample(shapes, x, y, c)) r += c.r, g += c.g, b += c.b, cover += 1;
                }
            }
            uint32_t pixel = 0;
            // Colour is averaged over the covered samples only and coverage goes into alpha alone,
            // so edge pixels do not darken. With 8 of 16 samples covered, alpha is 127.5 rounded
            // to 128. A pixel with no cover stays 0, which also avoids dividing by zero.
            if (cover > 0) {
                const uint32_t a = uint32_t(std::lround(255.0 * cover / (kGrid * kGrid)));
                pixel = (a << 24) | (uint32_t(std::lround(r / cover)) << 16) | (uint32_t(std::lround(g / cover)) << 8) |
                        uint32_t(std::lround(b / cover));
            }
            argb[size_t(py) * size + px] = pixel;
        }
    }
    return argb;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quillon-icons OUTDIR SIZE...\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // atoi gives 0 for text that is not a number, so such text is refused here too. Sizes are
        // handled in turn: icons written before a bad one stay on disk.
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "quillon-icons: bad size %s\n", argv[i]);
            return 2;
        }
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path dir = root / dim / "apps";
        std::filesystem::create_directories(dir);
        const std::vector<uint32_t> pixels = Render(size);
        if (!quillon::WritePng((dir / "quillon.png").string(), pixels, uint32_t(size), uint32_t(size))) {
            std::fprintf(stderr, "quillon-icons: cannot write %s\n", (dir / "quillon.png").string().c_str());
            return 1;
        }
    }
    return 0;
}
