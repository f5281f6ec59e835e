/*
 * Turns polygon outlines into anti-aliased pixels. Shape helpers such as Circle and StrokePath
 * build rings; Fill turns them into a coverage map with one value per pixel and blends a colour
 * through it into the stored colour and alpha; Rgba converts the result to bytes. Fills take
 * effect at once, so the order of calls decides what lies on top. Stroke pieces overlap and merge
 * only because they wind the same way and are filled with the nonzero rule. Coordinates are pixels
 * with y growing downwards.
 */
#include "tools/kvartgen/canvas.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSubScanlines = 16;

// A non-horizontal side of a ring, stored top to bottom (yTop < yBottom) whichever way it was
// drawn; winding keeps the drawn direction, +1 for down and -1 for up.
struct Edge {
    double yTop;
    double yBottom;
    double xAtTop;
    double slope; // dx / dy
    int winding;
};

struct Crossing {
    double x;
    int winding;
};

// Adds `amount` of coverage for the span [x0, x1) of one sub-scanline, with
// fractional pixels at both ends.
void AddSpan(float* row, int width, double x0, double x1, float amount) {
    x0 = std::max(x0, 0.0);
    x1 = std::min(x1, static_cast<double>(width));
    if (x1 <= x0) {
        return;
    }
    // Pixel n covers [n, n + 1). A span from 2.25 to 4.5 gives pixel 2 a share of 0.75, pixel 3 a
    // full share and pixel 4 a share of 0.5, each times amount.
    int first = static_cast<int>(x0);
    int last = static_cast<int>(x1);
    if (first == last) {
        row[first] += static_cast<float>((x1 - x0) * amount);
        return;
    }
    row[first] += static_cast<float>((first + 1 - x0) * amount);
    for (int x = first + 1; x < last && x < width; ++x) {
        row[x] += amount;
    }
    // A span clipped at the right border has last == width, one past the end of the row.
    if (last < width) {
        row[last] += static_cast<float>((x1 - last) * amount);
    }
}

} // namespace

Colour Rgb(int r, int g, int b) { return Colour{r / 255.0, g / 255.0, b / 255.0}; }

Colour Mix(Colour a, Colour b, double t) {
    return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Canvas::Canvas(int width, int height, Colour background, Mode mode)
    : width_(width), height_(height), mode_(mode), rgb_(static_cast<size_t>(width) * height * 3),
      alpha_(static_cast<size_t>(width) * height, 0.0) {
    for (size_t i = 0; i < alpha_.size(); ++i) {
        rgb_[3 * i] = background.r;
        rgb_[3 * i + 1] = background.g;
        rgb_[3 * i + 2] = background.b;
    }
}

std::vector<float> Canvas::Coverage(const Path& path, FillRule rule) const {
    std::vector<float> coverage(static_cast<size_t>(width_) * height_, 0.0f);
    std::vector<Edge> edges;
    for (const Ring& ring : path) {
        for (size_t i = 0; i < ring.size(); ++i) {
            Point a = ring[i];
            Point b = ring[(i + 1) % ring.size()];
            // A horizontal side crosses no scanline between its ends and would divide by zero in
            // the slope.
            if (a.y == b.y) {
                continue;
            }
            int winding = b.y > a.y ? 1 : -1;
            if (a.y > b.y) {
                std::swap(a, b);
            }
            edges.push_back(Edge{a.y, b.y, a.x, (b.x - a.x) / (b.y - a.y), winding});
        }
    }
    std::sort(edges.begin(), edges.end(),
              [](const Edge& l, const Edge& r) { return l.yTop < r.yTop; });

    const float amount = 1.0f / kSubScanlines;
    std::vector<const Edge*> active;
    std::vector<Crossing> crossings;
    size_t next = 0;
    for (int sub = 0; sub < height_ * kSubScanlines; ++sub) {
        // Samples the middle of the sub-scanline, the first at y = 1/32. An edge counts while yTop
        // <= y < yBottom, so a vertex shared by two sides going the same way is counted once, not
        // twice.
        double y = (sub + 0.5) / kSubScanlines;
        while (next < edges.size() && edges[next].yTop <= y) {
            active.push_back(&edges[next]);
            ++next;
        }
        std::erase_if(active, [y](const Edge* e) { return e->yBottom <= y; });
        if (active.empty()) {
            continue;
        }
        crossings.clear();
        for (const Edge* e : active) {
            if (e->yTop <= y) {
                crossings.push_back(Crossing{e->xAtTop + (y - e->yTop) * e->slope, e->winding});
            }
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
        float* row = &coverage[static_cast<size_t>(sub / kSubScanlines) * width_];
        int winding = 0;
        // The running sum after crossing i is the winding number up to crossing i + 1. Two partly
        // overlapping rings of the same direction give 1, 2, 1, 0: nonzero fills all three spans,
        // even-odd leaves the middle one empty.
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += crossings[i].winding;
            bool inside = rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
            if (inside) {
                AddSpan(row, width_, crossings[i].x, crossings[i + 1].x, amount);
            }
        }
    }
    for (float& c : coverage) {
        c = std::min(c, 1.0f);
    }
    return coverage;
}

void Canvas::Blend(const std::vector<float>& coverage, const Shader& shader, double opacity) {
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            size_t i = static_cast<size_t>(y) * width_ + x;
            double a = coverage[i] * opacity;
            if (a <= 0.0) {
                continue;
            }
            Colour c = shader(x + 0.5, y + 0.5);
            double below = alpha_[i];
            double after = below + (1.0 - below) * a;
            // Matte: plain mix over what is there. Transparent: the "over"
            // operator on straight (not premultiplied) colour values.
            double t = mode_ == Mode::Matte ? a : a / after;
            // In Transparent mode a clear pixel has after equal to a, so t is 1 and the colour is
            // taken whole, with no background mixed in. With alpha 0.5 already there and a = 0.5,
            // after is 0.75 and t is 2/3.
            rgb_[3 * i] += (c.r - rgb_[3 * i]) * t;
            rgb_[3 * i + 1] += (c.g - rgb_[3 * i + 1]) * t;
            rgb_[3 * i + 2] += (c.b - rgb_[3 * i + 2]) * t;
            alpha_[i] = after;
        }
    }
}

void Canvas::Fill(const Path& path, Colour colour, double opacity, FillRule rule) {
    Blend(
        Coverage(path, rule), [colour](double, double) { return colour; }, opacity);
}

void Canvas::Fill(const Path& path, const Shader& shader, double opacity, FillRule rule) {
    Blend(Coverage(path, rule), shader, opacity);
}

std::vector<unsigned char> Canvas::Rgba() const {
    // Rounds to nearest, so 0.5 becomes 128; clamping first keeps values outside 0..1 from
    // wrapping.
    auto byte = [](double v) {
        return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    std::vector<unsigned char> out(static_cast<size_t>(width_) * height_ * 4);
    for (size_t i = 0; i < alpha_.size(); ++i) {
        out[4 * i] = byte(rgb_[3 * i]);
        out[4 * i + 1] = byte(rgb_[3 * i + 1]);
        out[4 * i + 2] = byte(rgb_[3 * i + 2]);
        out[4 * i + 3] = byte(alpha_[i]);
    }
    return out;
}

// The unit square (0,0), (1,0), (1,1), (0,1) sums to 2. With y downwards, a positive result means
// clockwise on screen.
double SignedArea2(const Ring& ring) {
    double sum = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % ring.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

Ring Oriented(Ring ring) {
    if (SignedArea2(ring) < 0.0) {
        std::reverse(ring.begin(), ring.end());
    }
    return ring;
}

Ring Circle(Point centre, double radius, int segments) {
    if (segments <= 0) {
        // About six segments per pixel of radius: radius 5 gives 30, radius 1 is raised to 8, and
        // anything from 16 up stays at 96.
        segments = std::clamp(static_cast<int>(radius * 6.0), 8, 96);
    }
    Ring ring;
    for (int i = 0; i < segments; ++i) {
        double t = 2.0 * M_PI * i / segments;
        ring.push_back(Point{centre.x + radius * std::cos(t), centre.y + radius * std::sin(t)});
    }
    return Oriented(ring);
}

Ring Star(Point centre, double outer, double inner, int points, double rotation) {
    Ring ring;
    for (int i = 0; i < 2 * points; ++i) {
        double r = (i % 2 == 0) ? outer : inner;
        double t = rotation - M_PI / 2.0 + M_PI * i / points;
        ring.push_back(Point{centre.x + r * std::cos(t), centre.y + r * std::sin(t)});
    }
    return Oriented(ring);
}

Ring Rect(double x, double y, double w, double h) {
    return Oriented(Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
}

Ring RoundedRect(double x, double y, double w, double h, double radius) {
    Ring ring;
    const int steps = 8;
    const Point corners[4] = {{x + w - radius, y + radius},
                              {x + w - radius, y + h - radius},
                              {x + radius, y + h - radius},
                              {x + radius, y + radius}};
    // Each corner is a quarter turn of nine points, beginning at the top of the upper right one
    // and going clockwise; the straight sides arise where one corner's last point joins the next
    // one's first.
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i <= steps; ++i) {
            double t = -M_PI / 2.0 + M_PI / 2.0 * (c + static_cast<double>(i) / steps);
            ring.push_back(
                Point{corners[c].x + radius * std::cos(t), corners[c].y + radius * std::sin(t)});
        }
    }
    return Oriented(ring);
}

Path StrokePath(const Ring& line, double width, bool closed) {
    Path pieces;
    double half = width / 2.0;
    size_t count = line.size();
    size_t segments = closed ? count : (count > 0 ? count - 1 : 0);
    for (size_t i = 0; i < segments; ++i) {
        Point a = line[i];
        Point b = line[(i + 1) % count];
        double dx = b.x - a.x;
        double dy = b.y - a.y;
        double length = std::hypot(dx, dy);
        // Repeated points have no direction to build a normal from; the circles below still cover
        // them.
        if (length < 1e-9) {
            continue;
        }
        // Half the width, at right angles to the segment: for width 4 from (0,0) to (10,0) it is
        // (0, 2), so the quad spans y = -2 to 2.
        double nx = -dy / length * half;
        double ny = dx / length * half;
        pieces.push_back(Oriented(Ring{{a.x + nx, a.y + ny},
                                       {b.x + nx, b.y + ny},
                                       {b.x - nx, b.y - ny},
                                       {a.x - nx, a.y - ny}}));
    }
    for (size_t i = 0; i < count; ++i) {
        pieces.push_back(Circle(line[i], half, half < 1.0 ? 8 : 0));
    }
    return pieces;
}

bool Contains(const Path& path, Point p, FillRule rule) {
    int winding = 0;
    for (const Ring& ring : path) {
        for (size_t i = 0; i < ring.size(); ++i) {
            const Point& a = ring[i];
            const Point& b = ring[(i + 1) % ring.size()];
            // Counts the sides that a ray from p to the right crosses. Horizontal sides fail this
            // test, so the division below is never by zero.
            if ((a.y <= p.y) != (b.y <= p.y)) {
                double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
                if (x > p.x) {
                    winding += b.y > a.y ? 1 : -1;
                }
            }
        }
    }
    return rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
}
