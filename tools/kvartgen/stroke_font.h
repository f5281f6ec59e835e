// A tiny stroke alphabet for the banner: each glyph is a few polylines in a
// 4 x 6 cell (y downwards), drawn with round joins at any size.
#pragma once

#include <string>

#include "tools/kvartgen/canvas.h"

// The pieces of `text` (letters A, E, M, N, O, R, V and digits 0 and 6;
// others are left as spaces) with the cell's top-left at `origin`, one cell
// unit = `unit` pixels, `stroke` pixels wide, glyphs 6 units apart.
Path StrokeText(const std::string& text, Point origin, double unit, double stroke);
