// The "banner" job: a night road with a speed camera sending radar waves, a
// speed sign, a satellite and the product name, at twice the banner's
// 282 x 134 dialog units.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/kvartgen/artwork.h"
#include "tools/kvartgen/canvas.h"
#include "tools/kvartgen/png_out.h"
#include "tools/kvartgen/stroke_font.h"

namespace {

constexpr int kBannerWidth = 564;
constexpr int kBannerHeight = 268;
constexpr double kHorizon = 168.0;
// The road's far end lies right of its near middle at x = 282, which makes the road lean to the
// right.
constexpr Point kVanish{300.0, kHorizon};

Shader VerticalGradient(Colour top, Colour bottom, double y0, double y1) {
    // Captures by value, so the shader can outlive this call. Outside y0..y1 the end colours
    // continue; y0 and y1 must differ.
    return [=](double, double y) {
        return Mix(top, bottom, std::clamp((y - y0) / (y1 - y0), 0.0, 1.0));
    };
}

// An open line of 33 points for StrokePath. Angles start at the right and, with y downwards, go
// clockwise: 90 is straight down.
Ring ArcRing(Point centre, double radius, double fromDegrees, double toDegrees) {
    Ring ring;
    for (int i = 0; i <= 32; ++i) {
        double t = (fromDegrees + (toDegrees - fromDegrees) * i / 32.0) * M_PI / 180.0;
        ring.push_back(Point{centre.x + radius * std::cos(t), centre.y + radius * std::sin(t)});
    }
    return ring;
}

// Point on the road's left (side -1), middle (0) or right (1) edge at a
// depth 0 (bottom of the picture) .. 1 (horizon).
Point RoadPoint(double side, double depth) {
    // All three values change evenly with depth, so the road's sides are straight: depth 0.5 gives
    // a half width of 97, y = 218 and a centre of 291.
    double halfWidth = 190.0 * (1.0 - depth) + 4.0 * depth;
    double y = kBannerHeight + (kHorizon - kBannerHeight) * depth;
    double centre = 282.0 * (1.0 - depth) + kVanish.x * depth;
    return Point{centre + side * halfWidth, y};
}

void DrawSky(Canvas* c) {
    // Reaches one pixel past the horizon, so that no seam shows where DrawRoad's ground begins.
    c->Fill(Path{Rect(0, 0, kBannerWidth, kHorizon + 1)},
            VerticalGradient(Rgb(8, 28, 72), Rgb(52, 112, 196), 0.0, kHorizon));
    // A few stars, placed by a fixed rule so the picture never changes.
    for (int i = 0; i < 40; ++i) {
        // Star 3 lands at x = 366 and y = 132 - 96 + 4 = 40; y stays between 4 and 100.
        double x = std::fmod(37.0 * i * i + 11.0 * i, kBannerWidth);
        double y = std::fmod(23.0 * i + 7.0 * i * i, 96.0) + 4.0;
        c->Fill(Path{Circle(Point{x, y}, 0.6 + 0.5 * (i % 3), 8)}, Rgb(230, 236, 255),
                0.5 + 0.1 * (i % 4));
    }
    Ring hills{{0, kHorizon + 1}};
    // The width is a multiple of 12 (47 steps), so the outline reaches the right border exactly.
    // Any dip below the horizon is covered by the ground painted later.
    for (int x = 0; x <= kBannerWidth; x += 12) {
        double h = 10.0 + 8.0 * std::sin(x / 53.0) + 5.0 * std::sin(x / 19.0 + 1.3);
        hills.push_back(Point{static_cast<double>(x), kHorizon - h});
    }
    hills.push_back(Point{kBannerWidth, kHorizon + 1});
    c->Fill(Path{Oriented(hills)}, Rgb(18, 44, 84));
}

void DrawRoad(Canvas* c) {
    c->Fill(Path{Rect(0, kHorizon, kBannerWidth, kBannerHeight - kHorizon)},
            VerticalGradient(Rgb(24, 70, 44), Rgb(46, 118, 66), kHorizon, kBannerHeight));
    Ring road = Oriented({RoadPoint(-1, 0), RoadPoint(1, 0), RoadPoint(1, 1), RoadPoint(-1, 1)});
    c->Fill(Path{road},
            VerticalGradient(Rgb(70, 74, 82), Rgb(44, 46, 52), kHorizon, kBannerHeight));
    for (double side : {-0.94, 0.94}) {
        Ring edge{RoadPoint(side, 0), RoadPoint(side, 1)};
        c->Fill(StrokePath(edge, 2.0, false), Rgb(236, 236, 236), 0.9);
    }
    // Centre dashes, shorter and thinner towards the horizon.
    for (double d = 0.0; d < 0.9; d += 0.16) {
        double d1 = d + 0.08;
        double w0 = 6.0 * (1.0 - d) + 0.5;
        double w1 = 6.0 * (1.0 - d1) + 0.5;
        Point a = RoadPoint(0, d);
        Point b = RoadPoint(0, d1);
        c->Fill(Path{Oriented({{a.x - w0 / 2, a.y},
                               {a.x + w0 / 2, a.y},
                               {b.x + w1 / 2, b.y},
                               {b.x - w1 / 2, b.y}})},
                Rgb(250, 210, 60));
    }
}

// A camera on a pole right of the road, its waves reaching over the road.
void DrawCamera(Canvas* c) {
    const Colour metal = Rgb(150, 158, 170);
    c->Fill(Path{Rect(468, 78, 6, 150)}, VerticalGradient(metal, Rgb(90, 96, 106), 78, 228));
    c->Fill(Path{Rect(420, 80, 54, 5)}, metal);
    c->Fill(Path{RoundedRect(404, 84, 34, 20, 4)}, Rgb(230, 232, 236));
    c->Fill(Path{Circle(Point{410, 94}, 5.0)}, Rgb(30, 40, 60));
    c->Fill(Path{Circle(Point{410, 94}, 2.2)}, Rgb(120, 180, 255));
    for (int i = 0; i < 4; ++i) {
        // 115 to 165 degrees points down and to the left, towards the road. The waves have radii
        // 22, 42, 62 and 82, each thinner and fainter than the one before.
        Ring wave = ArcRing(Point{404, 96}, 22.0 + 20.0 * i, 115.0, 165.0);
        c->Fill(StrokePath(wave, 4.0 - 0.6 * i, false), Rgb(255, 214, 70), 0.85 - 0.17 * i);
    }
}

// A round speed-limit sign left of the road.
void DrawSign(Canvas* c) {
    c->Fill(Path{Rect(74, 150, 5, 74)}, Rgb(120, 126, 136));
    // The white disc over the red one leaves a red ring 6 pixels wide; both are centred on the
    // pole, which runs from x = 74 to 79.
    c->Fill(Path{Circle(Point{76.5, 136}, 25.0)}, Rgb(214, 32, 32));
    c->Fill(Path{Circle(Point{76.5, 136}, 19.0)}, Rgb(255, 255, 255));
    c->Fill(StrokeText("60", Point{63.5, 127.0}, 3.0, 2.6), Rgb(20, 20, 20));
}

// A satellite with two panels, signalling downwards.
void DrawSatellite(Canvas* c) {
    const Point centre{120, 42};
    c->Fill(Path{Rect(centre.x - 36, centre.y - 7, 26, 14)}, Rgb(40, 90, 170));
    c->Fill(Path{Rect(centre.x + 10, centre.y - 7, 26, 14)}, Rgb(40, 90, 170));
    for (double x : {centre.x - 27.0, centre.x - 18.0, centre.x + 19.0, centre.x + 28.0}) {
        c->Fill(Path{Rect(x, centre.y - 7, 1, 14)}, Rgb(150, 190, 240));
    }
    c->Fill(Path{RoundedRect(centre.x - 9, centre.y - 10, 18, 20, 3)}, Rgb(220, 224, 230));
    for (int i = 0; i < 3; ++i) {
        // An arc centred on 90 degrees, straight down.
        Ring wave = ArcRing(Point{centre.x, centre.y + 8}, 10.0 + 8.0 * i, 50.0, 130.0);
        c->Fill(StrokePath(wave, 2.0, false), Rgb(200, 230, 255), 0.8 - 0.2 * i);
    }
}

} // namespace

bool MakeBanner(const std::string& pngPath) {
    Canvas canvas(kBannerWidth, kBannerHeight, Rgb(0, 0, 0), Canvas::Mode::Matte);
    // Later parts cover earlier ones, so the order matters. Sky and ground together paint every
    // pixel, so the black background does not show.
    DrawSky(&canvas);
    DrawRoad(&canvas);
    DrawSign(&canvas);
    DrawCamera(&canvas);
    DrawSatellite(&canvas);
    const Point title{232, 30};
    // The shadow, two pixels down and to the right, has to come before the white text.
    canvas.Fill(StrokeText("MORVANE", Point{title.x + 2, title.y + 2}, 6.0, 5.0), Rgb(0, 0, 0),
                0.4);
    canvas.Fill(StrokeText("MORVANE", title, 6.0, 5.0), Rgb(255, 255, 255));
    std::string error = WritePngRgba(pngPath, kBannerWidth, kBannerHeight, canvas.Rgba());
    if (!error.empty()) {
        std::fprintf(stderr, "kvartgen: %s\n", error.c_str());
        return false;
    }
    std::printf("%s: %d x %d\n", pngPath.c_str(), kBannerWidth, kBannerHeight);
    return true;
}
