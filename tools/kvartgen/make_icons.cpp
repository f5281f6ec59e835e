// The "icons" job: five small pictures drawn in a 32-unit square.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/kvartgen/artwork.h"
#include "tools/kvartgen/canvas.h"
#include "tools/kvartgen/png_out.h"

namespace {

// A square canvas that takes shapes in a design square of 32 units and scales them to its pixels:
// size 16 gives 0.5 pixels per unit, size 256 gives 8. A drawing function is thus written once for
// all sizes.
struct IconCanvas {
    Canvas canvas;
    double unit; // pixels per design unit

    explicit IconCanvas(int size)
        : canvas(size, size, Rgb(255, 255, 255), Canvas::Mode::Transparent), unit(size / 32.0) {}

    Ring Place(const Ring& ring) const {
        Ring out;
        for (const Point& p : ring) {
            out.push_back(Point{p.x * unit, p.y * unit});
        }
        return out;
    }
    Path Place(const Path& path) const {
        Path out;
        for (const Ring& ring : path) {
            out.push_back(Place(ring));
        }
        return out;
    }
    // Top-to-bottom gradient between two colours over the design square.
    Shader Vertical(Colour top, Colour bottom, double y0 = 0.0, double y1 = 32.0) const {
        // A copy of unit, so the shader holds plain values and does not depend on this object.
        // Dividing by it takes the pixel's y back to design units.
        double u = unit;
        return [=](double, double y) {
            double t = std::clamp((y / u - y0) / (y1 - y0), 0.0, 1.0);
            return Mix(top, bottom, t);
        };
    }
    void Fill(const Path& design, Colour colour) { canvas.Fill(Place(design), colour); }
    void Fill(const Path& design, const Shader& shader) { canvas.Fill(Place(design), shader); }
    void Stroke(const Ring& design, double width, Colour colour, bool closed = false) {
        // Points and width are scaled before StrokePath, so its round joins get the detail that
        // fits the final size; a width of 0.8 is 0.8 pixels at size 32 and 6.4 at 256.
        canvas.Fill(StrokePath(Place(design), width * unit, closed), colour);
    }
};

Ring Arc(Point centre, double radius, double fromDegrees, double toDegrees) {
    // An open line of 25 points, clockwise on screen from the right as y grows downwards.
    Ring ring;
    const int steps = 24;
    for (int i = 0; i <= steps; ++i) {
        double t = (fromDegrees + (toDegrees - fromDegrees) * i / steps) * M_PI / 180.0;
        ring.push_back(Point{centre.x + radius * std::cos(t), centre.y + radius * std::sin(t)});
    }
    return ring;
}

// 128: a location pin sending radar waves, on a blue tile.
void DrawApplication(IconCanvas* icon) {
    icon->Fill(Path{RoundedRect(1.5, 1.5, 29, 29, 6)},
               icon->Vertical(Rgb(58, 140, 238), Rgb(18, 62, 150)));
    icon->Stroke(RoundedRect(1.5, 1.5, 29, 29, 6), 0.8, Rgb(12, 44, 110), true);
    // The arc runs 240 degrees over the top, from the lower left to the lower right; the ring then
    // closes through the tip at (11.5, 26).
    Ring pin = Arc(Point{11.5, 12.5}, 6.0, 150.0, 390.0);
    pin.push_back(Point{11.5, 26.0});
    // Even-odd turns the inner circle into a hole that shows the tile; both rings wind the same
    // way, so nonzero would fill it. IconCanvas::Fill takes no rule, hence the direct call.
    icon->canvas.Fill(icon->Place(Path{Oriented(pin), Circle(Point{11.5, 12.5}, 2.4, 24)}),
                      Rgb(255, 255, 255), 1.0, FillRule::EvenOdd);
    const Colour wave = Rgb(255, 211, 61);
    for (double r : {5.5, 9.0, 12.5}) {
        icon->Stroke(Arc(Point{16.0, 12.5}, r, -40.0, 40.0), 2.0, wave);
    }
}

// 129: close, a white cross on a red disc.
void DrawClose(IconCanvas* icon) {
    icon->Fill(Path{Circle(Point{16, 16}, 14.0, 64)},
               icon->Vertical(Rgb(240, 98, 88), Rgb(178, 32, 32), 2.0, 30.0));
    icon->Stroke(Circle(Point{16, 16}, 14.0, 64), 0.8, Rgb(140, 20, 20), true);
    icon->Stroke({{10.5, 10.5}, {21.5, 21.5}}, 3.6, Rgb(255, 255, 255));
    icon->Stroke({{21.5, 10.5}, {10.5, 21.5}}, 3.6, Rgb(255, 255, 255));
}

// 130: update, a white arrow down onto a tray on a green disc.
void DrawUpdate(IconCanvas* icon) {
    icon->Fill(Path{Circle(Point{16, 16}, 14.0, 64)},
               icon->Vertical(Rgb(88, 200, 110), Rgb(24, 128, 56), 2.0, 30.0));
    icon->Stroke(Circle(Point{16, 16}, 14.0, 64), 0.8, Rgb(16, 96, 40), true);
    const Colour white = Rgb(255, 255, 255);
    icon->Fill(Path{Rect(13.8, 6.5, 4.4, 9.5)}, white);
    // The head starts one unit above the shaft's lower end at 16, so no gap shows between them.
    icon->Fill(Path{Oriented({{8.5, 15.0}, {23.5, 15.0}, {16.0, 22.5}})}, white);
    icon->Stroke({{9.0, 21.0}, {9.0, 25.0}, {23.0, 25.0}, {23.0, 21.0}}, 2.2, white);
}

// 131: open, a yellow folder.
void DrawOpen(IconCanvas* icon) {
    icon->Fill(Path{Oriented(
                   {{2.5, 7.0}, {11.5, 7.0}, {14.0, 9.5}, {27.5, 9.5}, {27.5, 26.5}, {2.5, 26.5}})},
               icon->Vertical(Rgb(226, 164, 40), Rgb(186, 120, 16), 7.0, 27.0));
    // The sheet goes between back and front; the front, drawn last from y = 14 down, leaves mostly
    // the strip from 11.5 to 14 in sight.
    icon->Fill(Path{Rect(5.0, 11.5, 21.0, 8.0)}, Rgb(250, 250, 250));
    Ring front = Oriented({{6.5, 14.0}, {30.5, 14.0}, {27.5, 26.5}, {2.5, 26.5}});
    icon->Fill(Path{front}, icon->Vertical(Rgb(255, 216, 96), Rgb(240, 176, 40), 14.0, 27.0));
    icon->Stroke(front, 0.8, Rgb(160, 104, 12), true);
}

// 142: configure, a grey gear.
void DrawConfigure(IconCanvas* icon) {
    Ring gear;
    const int teeth = 8;
    for (int i = 0; i < teeth; ++i) {
        double base = 2.0 * M_PI * i / teeth;
        double step = 2.0 * M_PI / teeth;
        // Fractions of one 45-degree step: the tooth rises from radius 11 to 14.5 by 0.16, stays
        // there until 0.34 and is back at 11 by 0.5.
        const double at[4] = {0.0, 0.16, 0.34, 0.5};
        const double radius[4] = {11.0, 14.5, 14.5, 11.0};
        for (int k = 0; k < 4; ++k) {
            double t = base + at[k] * step;
            gear.push_back(Point{16.0 + radius[k] * std::cos(t), 16.0 + radius[k] * std::sin(t)});
        }
        // Points at 0.625, 0.75 and 0.875 of the step keep the gap between teeth close to the
        // circle of radius 11 instead of a straight chord.
        for (int k = 1; k < 4; ++k) {
            double t = base + (0.5 + 0.5 * k / 4.0) * step;
            gear.push_back(Point{16.0 + 11.0 * std::cos(t), 16.0 + 11.0 * std::sin(t)});
        }
    }
    Path body{Oriented(gear), Circle(Point{16, 16}, 4.5, 32)};
    icon->canvas.Fill(icon->Place(body), icon->Vertical(Rgb(150, 162, 176), Rgb(78, 90, 106)), 1.0,
                      FillRule::EvenOdd);
    icon->Stroke(gear, 0.7, Rgb(56, 64, 76), true);
    icon->Stroke(Circle(Point{16, 16}, 4.5, 32), 0.7, Rgb(56, 64, 76), true);
}

// One output file: its name inside the folder, its side length in pixels and the function that
// draws it.
struct IconJob {
    const char* file;
    int size;
    void (*draw)(IconCanvas*);
};

} // namespace

bool MakeIcons(const std::string& folder) {
    const IconJob jobs[] = {
        {"icon128_app.png", 32, DrawApplication}, {"icon128_app_256.png", 256, DrawApplication},
        {"icon129_close.png", 32, DrawClose},     {"icon130_update.png", 32, DrawUpdate},
        {"icon131_open.png", 32, DrawOpen},       {"icon142_configure.png", 32, DrawConfigure},
    };
    for (const IconJob& job : jobs) {
        // A new canvas for each file, since drawing only adds to what is there. The first failed
        // write ends the job, and files written before it stay.
        IconCanvas icon(job.size);
        job.draw(&icon);
        std::string path = folder + "/" + job.file;
        std::string error = WritePngRgba(path, job.size, job.size, icon.canvas.Rgba());
        if (!error.empty()) {
            std::fprintf(stderr, "kvartgen: %s\n", error.c_str());
            return false;
        }
        std::printf("%s: %d x %d\n", path.c_str(), job.size, job.size);
    }
    return true;
}

bool MakeDesktopIcons(const std::string& folder) {
    // The sizes of the hicolor theme that desktops look up for menus, docks
    // and software centres; drawn from the design, not scaled from a bitmap.
    const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    for (int size : sizes) {
        IconCanvas icon(size);
        // At 16 pixels the design's 0.8 outline is only 0.4 pixels wide and appears as partial
        // coverage.
        DrawApplication(&icon);
        std::string path = folder + "/morvane-" + std::to_string(size) + ".png";
        std::string error = WritePngRgba(path, size, size, icon.canvas.Rgba());
        if (!error.empty()) {
            std::fprintf(stderr, "kvartgen: %s\n", error.c_str());
            return false;
        }
        std::printf("%s: %d x %d\n", path.c_str(), size, size);
    }
    return true;
}
