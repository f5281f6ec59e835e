#include "tools/kvartgen/stroke_font.h"

#include <cmath>
#include <vector>

namespace {

using Glyph = std::vector<Ring>;

Ring Oval(double cx, double cy, double rx, double ry) {
    Ring ring;
    for (int i = 0; i <= 32; ++i) {
        double t = 2.0 * M_PI * i / 32;
        ring.push_back(Point{cx + rx * std::cos(t), cy + ry * std::sin(t)});
    }
    return ring;
}

Glyph GlyphFor(char c) {
    switch (c) {
    case 'A':
        return {{{0, 6}, {2, 0}, {4, 6}}, {{0.7, 4}, {3.3, 4}}};
    case 'E':
        return {{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3.2, 3}}};
    case 'M':
        return {{{0, 6}, {0, 0}, {2, 3.2}, {4, 0}, {4, 6}}};
    case 'N':
        return {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}};
    case 'O':
    case '0':
        return {Oval(2, 3, 2, 3)};
    case 'R':
        return {{{0, 6}, {0, 0}, {2.6, 0}, {3.6, 0.4}, {4, 1.5}, {3.6, 2.6}, {2.6, 3}, {0, 3}},
                {{2, 3}, {4, 6}}};
    case 'V':
        return {{{0, 0}, {2, 6}, {4, 0}}};
    case '6':
        return {{{3.6, 0.6},
                 {2.6, 0},
                 {1.5, 0},
                 {0.5, 0.7},
                 {0, 2},
                 {0, 4.4},
                 {0.5, 5.5},
                 {2, 6},
                 {3.5, 5.5},
                 {4, 4.4},
                 {4, 3.9},
                 {3.5, 2.8},
                 {2, 2.4},
                 {0.5, 2.8},
                 {0, 3.9}}};
    default:
        return {};
    }
}

} // namespace

Path StrokeText(const std::string& text, Point origin, double unit, double stroke) {
    Path pieces;
    for (size_t i = 0; i < text.size(); ++i) {
        double left = origin.x + 6.0 * unit * static_cast<double>(i);
        for (const Ring& line : GlyphFor(text[i])) {
            Ring placed;
            for (const Point& p : line) {
                placed.push_back(Point{left + p.x * unit, origin.y + p.y * unit});
            }
            Path stroked = StrokePath(placed, stroke, false);
            pieces.insert(pieces.end(), stroked.begin(), stroked.end());
        }
    }
    return pieces;
}
