/*
 * Projects longitude and latitude onto a cone and places the result in a picture. The LambertConic
 * constructor works out the cone's constants once, Project uses them for each point, and FitMap
 * finds a scale and offset for each axis from pairs of projected points and wanted pixels. The
 * resulting MapTransform holds its own projection and chains both steps in ToPixel.
 */
#include "tools/kvartgen/lambert.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRadian = M_PI / 180.0;

// Gives 1 at the equator and tan 60 = 1.73 at 30 degrees north, and grows without limit towards
// the north pole.
double TanHalf(double lat) { return std::tan((45.0 + lat / 2.0) * kRadian); }

double SquaredError(const std::vector<double>& from, const std::vector<double>& to, AxisFit f) {
    double sum = 0.0;
    for (size_t i = 0; i < from.size(); ++i) {
        double d = f.scale * from[i] + f.offset - to[i];
        sum += d * d;
    }
    return sum;
}

// Least squares of to ~ scale * from + offset with [lo, hi] mapped inside
// [frameLo, frameHi]. For a fixed scale the best offset is the mean residual
// clamped to what the frame allows, so a fine scan over the scale suffices
// when the free solution does not fit.
AxisFit FitAxis(const std::vector<double>& from, const std::vector<double>& to, double lo,
                double hi, double frameLo, double frameHi) {
    double n = static_cast<double>(from.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        sx += from[i];
        sy += to[i];
        sxx += from[i] * from[i];
        sxy += from[i] * to[i];
    }
    double freeScale = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    AxisFit free{freeScale, (sy - freeScale * sx) / n};
    if (free.scale * lo + free.offset >= frameLo && free.scale * hi + free.offset <= frameHi) {
        return free;
    }
    // At maxScale the extent fills the frame exactly. For an extent of 0..2 and a frame of 10..110
    // it is 50; a scale of 40 leaves offsets from 10 to 30.
    const double maxScale = (frameHi - frameLo) / (hi - lo);
    const int steps = 20000;
    AxisFit best{0.0, 0.0};
    double bestError = -1.0;
    for (int i = 1; i <= steps; ++i) {
        double scale = maxScale * i / steps;
        double offset =
            std::clamp((sy - scale * sx) / n, frameLo - scale * lo, frameHi - scale * hi);
        double error = SquaredError(from, to, AxisFit{scale, offset});
        if (bestError < 0.0 || error < bestError) {
            bestError = error;
            best = AxisFit{scale, offset};
        }
    }
    return best;
}

} // namespace

LambertConic::LambertConic(double parallel1, double parallel2, double originLon, double originLat)
    : lon0_(originLon) {
    // n_ must come first, as f_ and rho0_ use it. The parallels must differ in cosine, since equal
    // cosines would make n_ zero or undefined.
    double phi1 = parallel1 * kRadian;
    double phi2 = parallel2 * kRadian;
    n_ = std::log(std::cos(phi1) / std::cos(phi2)) /
         std::log(TanHalf(parallel2) / TanHalf(parallel1));
    f_ = std::cos(phi1) * std::pow(TanHalf(parallel1), n_) / n_;
    rho0_ = f_ / std::pow(TanHalf(originLat), n_);
}

Point LambertConic::Project(Point lonLat) const {
    double rho = f_ / std::pow(TanHalf(lonLat.y), n_);
    double theta = n_ * (lonLat.x - lon0_) * kRadian;
    // The origin gives theta 0 and rho equal to rho0_, hence (0, 0). With northern parallels rho
    // shrinks further north, and y turns negative.
    return Point{rho * std::sin(theta), -(rho0_ - rho * std::cos(theta))};
}

Point MapTransform::ToPixel(Point lonLat) const {
    return ProjectedToPixel(projection.Project(lonLat));
}

Point MapTransform::ProjectedToPixel(Point p) const {
    return Point{x.scale * p.x + x.offset, y.scale * p.y + y.offset};
}

MapTransform FitMap(const LambertConic& projection, const std::vector<Point>& projected,
                    const std::vector<Point>& targets, Bounds extent, Bounds frame) {
    std::vector<double> px, py, tx, ty;
    // The axes are fitted apart, so their scales may differ and the map may be stretched in one
    // direction.
    for (size_t i = 0; i < projected.size(); ++i) {
        const Point& p = projected[i];
        px.push_back(p.x);
        py.push_back(p.y);
        tx.push_back(targets[i].x);
        ty.push_back(targets[i].y);
    }
    return MapTransform{projection, FitAxis(px, tx, extent.x0, extent.x1, frame.x0, frame.x1),
                        FitAxis(py, ty, extent.y0, extent.y1, frame.y0, frame.y1)};
}
