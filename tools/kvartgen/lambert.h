// Lambert conformal conic projection on the sphere and its fit onto the
// picture: one scale and offset per axis, found by least squares.
#pragma once

#include <vector>

#include "tools/kvartgen/canvas.h"

class LambertConic {
public:
    // Standard parallels and the origin, in degrees.
    LambertConic(double parallel1, double parallel2, double originLon, double originLat);

    // Longitude/latitude in degrees to projected units; y grows southwards.
    Point Project(Point lonLat) const;

private:
    double n_;
    double f_;
    double rho0_;
    double lon0_;
};

struct AxisFit {
    double scale;
    double offset;
};

// Picture pixel = scale * projected + offset, per axis.
struct MapTransform {
    LambertConic projection;
    AxisFit x;
    AxisFit y;

    Point ToPixel(Point lonLat) const;
    Point ProjectedToPixel(Point projected) const;
};

// Projected extent of the whole map and the pixel frame it must stay in.
struct Bounds {
    double x0;
    double y0;
    double x1;
    double y1;
};

// The per-axis least-squares fit that takes `projected` points nearest to
// `targets` (pixels) while the map's `extent` stays inside `frame`; both
// lists have the same length (at least 2).
MapTransform FitMap(const LambertConic& projection, const std::vector<Point>& projected,
                    const std::vector<Point>& targets, Bounds extent, Bounds frame);
