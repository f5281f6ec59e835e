// An RGBA drawing surface for the artwork generator: anti-aliased polygon
// fills (nonzero or even-odd, several rings per path), strokes made of filled
// pieces, and PNG output through png_out.h.
#pragma once

#include <functional>
#include <vector>

struct Point {
    double x;
    double y;
};

using Ring = std::vector<Point>;
using Path = std::vector<Ring>;

struct Colour {
    double r; // 0..1
    double g;
    double b;
};

Colour Rgb(int r, int g, int b);
Colour Mix(Colour a, Colour b, double t); // a at t = 0, b at t = 1

// Colour of a fill at a pixel centre (for gradients).
using Shader = std::function<Colour(double x, double y)>;

enum class FillRule { NonZero, EvenOdd };

class Canvas {
public:
    // Matte: the colour values are what the picture looks like on
    // `background` (for programs that draw it without its alpha), and alpha
    // only records what was drawn, starting at 0. Transparent: a clear
    // surface on which colours keep their own value at soft edges (icons).
    enum class Mode { Matte, Transparent };

    Canvas(int width, int height, Colour background, Mode mode);

    int width() const { return width_; }
    int height() const { return height_; }

    // Coverage of `path` (over all its rings, 16 sub-scanlines per pixel,
    // exact horizontal coverage) blended over the canvas.
    void Fill(const Path& path, Colour colour, double opacity = 1.0,
              FillRule rule = FillRule::NonZero);
    void Fill(const Path& path, const Shader& shader, double opacity = 1.0,
              FillRule rule = FillRule::NonZero);

    // Per-pixel coverage of a path, 0..1, row-major.
    std::vector<float> Coverage(const Path& path, FillRule rule) const;

    // RGBA, 8 bits per channel, rows top-down.
    std::vector<unsigned char> Rgba() const;

private:
    void Blend(const std::vector<float>& coverage, const Shader& shader, double opacity);

    int width_;
    int height_;
    Mode mode_;
    std::vector<double> rgb_;
    std::vector<double> alpha_;
};

// Pieces that together cover a stroke of `width` along the polyline (closed
// when `closed`): one quad per segment and a round join at every vertex. All
// pieces have a positive signed area so that a nonzero fill unites them.
Path StrokePath(const Ring& line, double width, bool closed);

// Shapes, all with a positive signed area.
Ring Circle(Point centre, double radius, int segments = 0);
Ring Star(Point centre, double outer, double inner, int points, double rotation);
Ring RoundedRect(double x, double y, double w, double h, double radius);
Ring Rect(double x, double y, double w, double h);

// Twice the signed area of a ring (shoelace sum).
double SignedArea2(const Ring& ring);
// The ring with its vertex order reversed when its signed area is negative,
// so that pieces filled together all wind the same way.
Ring Oriented(Ring ring);

// Hit test of a point against a path.
bool Contains(const Path& path, Point p, FillRule rule);
