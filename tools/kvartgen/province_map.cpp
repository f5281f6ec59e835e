#include "tools/kvartgen/province_map.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "session/province_dialog_layout.h"
#include "tools/kvartgen/lambert.h"

namespace {

// Where on a box the province should lie: between the tick square and the
// start of the name (dialog units from the box's top-left corner).
constexpr Point kBoxAnchor{10.0, 5.0};
constexpr Point kTickCentre{kProvinceTickCentreX, kProvinceTickCentreY};
// The whole country stays this far inside the picture's edges (pixels).
constexpr double kFrameMargin = 3.0;

const Colour kBorder = Rgb(128, 128, 128);
const Colour kMarker = Rgb(214, 40, 40);

// Pale fills; neighbours never share one.
const Colour kFills[] = {Rgb(253, 236, 200), Rgb(214, 234, 248), Rgb(220, 240, 214),
                         Rgb(250, 218, 221), Rgb(232, 222, 245), Rgb(255, 250, 205)};

Point DialogToPixel(double x, double y) {
    return Point{x * kMapWidth / kProvinceDialogWidthUnits,
                 y * kMapHeight / kProvinceDialogHeightUnits};
}

// The South China Sea islands as a schematic in a frame, in units where the
// frame is 64 wide and 93.1 high, y downwards (after the ECharts "nanhai" fix).
const std::vector<Ring>& SouthSeaRings() {
    static const std::vector<Ring> rings = {
        {{0, 3.5},
         {7, 11.2},
         {15, 11.9},
         {30, 7},
         {42, 0.7},
         {52, 0.7},
         {56, 7.7},
         {59, 0.7},
         {64, 0.7},
         {64, 0},
         {5, 0},
         {0, 3.5}},
        {{13, 16.1}, {19, 14.7}, {16, 21.7}, {11, 23.1}, {13, 16.1}},
        {{12, 32.2}, {14, 38.5}, {15, 38.5}, {13, 32.2}, {12, 32.2}},
        {{16, 47.6}, {12, 53.2}, {13, 53.2}, {18, 47.6}, {16, 47.6}},
        {{6, 64.4}, {8, 70}, {9, 70}, {8, 64.4}, {6, 64.4}},
        {{23, 82.6}, {29, 79.8}, {30, 79.8}, {25, 82.6}, {23, 82.6}},
        {{37, 70.7}, {43, 62.3}, {44, 62.3}, {39, 70.7}, {37, 70.7}},
        {{48, 51.1}, {51, 45.5}, {53, 45.5}, {50, 51.1}, {48, 51.1}},
        {{51, 35}, {51, 28.7}, {53, 28.7}, {53, 35}, {51, 35}},
        {{52, 22.4}, {55, 17.5}, {56, 17.5}, {53, 22.4}, {52, 22.4}},
        {{58, 12.6}, {62, 7}, {63, 7}, {60, 12.6}, {58, 12.6}},
    };
    return rings;
}

// Gives every province a fill so that provinces whose pixels touch differ,
// largest neighbourhoods first.
std::vector<int> ColourProvinces(const std::vector<Path>& paths, const Canvas& canvas) {
    const int w = canvas.width();
    const int h = canvas.height();
    std::vector<int> owner(static_cast<size_t>(w) * h, -1);
    std::vector<float> best(owner.size(), 0.0f);
    for (size_t p = 0; p < paths.size(); ++p) {
        std::vector<float> cover = canvas.Coverage(paths[p], FillRule::EvenOdd);
        for (size_t i = 0; i < cover.size(); ++i) {
            if (cover[i] > best[i]) {
                best[i] = cover[i];
                owner[i] = static_cast<int>(p);
            }
        }
    }
    std::vector<std::set<int>> neighbours(paths.size());
    for (int y = 0; y + 1 < h; ++y) {
        for (int x = 0; x + 1 < w; ++x) {
            int a = owner[static_cast<size_t>(y) * w + x];
            int right = owner[static_cast<size_t>(y) * w + x + 1];
            int below = owner[static_cast<size_t>(y + 1) * w + x];
            for (int b : {right, below}) {
                if (a >= 0 && b >= 0 && a != b) {
                    neighbours[a].insert(b);
                    neighbours[b].insert(a);
                }
            }
        }
    }
    std::vector<int> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int l, int r) { return neighbours[l].size() > neighbours[r].size(); });
    const int fillCount = static_cast<int>(std::size(kFills));
    std::vector<int> colour(paths.size(), -1);
    for (int p : order) {
        for (int c = 0; c < fillCount; ++c) {
            bool used = false;
            for (int n : neighbours[p]) {
                used = used || colour[n] == c;
            }
            if (!used) {
                colour[p] = c;
                break;
            }
        }
        if (colour[p] < 0) {
            colour[p] = p % fillCount;
        }
    }
    return colour;
}

void DrawSouthSeaInset(Canvas* canvas) {
    const double scale = 0.82;
    const double margin = 6.0;
    const double x0 = kMapWidth - margin - 64.0 * scale;
    const double y0 = kMapHeight - margin - 93.1 * scale;
    auto place = [&](const Ring& ring) {
        Ring out;
        for (const Point& p : ring) {
            out.push_back(Point{x0 + p.x * scale, y0 + p.y * scale});
        }
        return out;
    };
    Ring frame = Rect(x0, y0, 64.0 * scale, 93.1 * scale);
    canvas->Fill(Path{frame}, Rgb(255, 255, 255));
    canvas->Fill(StrokePath(frame, 0.8, true), kBorder);
    const std::vector<Ring>& rings = SouthSeaRings();
    canvas->Fill(Path{place(rings[0])}, kFills[0], 1.0, FillRule::EvenOdd);
    canvas->Fill(StrokePath(place(rings[0]), 0.6, true), kBorder);
    Path dashes;
    for (size_t i = 1; i < rings.size(); ++i) {
        dashes.push_back(place(rings[i]));
    }
    canvas->Fill(dashes, kBorder, 1.0, FillRule::EvenOdd);
}

} // namespace

std::string DrawProvinceMap(const std::vector<GeoProvince>& provinces, Canvas* canvas,
                            std::vector<ProvinceFit>* fits) {
    // Conformal conic with the parallels usual for maps of China.
    const LambertConic projection(25.0, 47.0, 105.0, 0.0);
    std::vector<Path> projected;
    for (const GeoProvince& p : provinces) {
        Path path;
        for (const Ring& ring : p.rings) {
            Ring points;
            for (const Point& lonLat : ring) {
                points.push_back(projection.Project(lonLat));
            }
            path.push_back(points);
        }
        projected.push_back(path);
    }

    std::vector<size_t> boxProvince;
    std::vector<Point> labels;
    std::vector<Point> targets;
    for (const ProvinceBox& box : kProvinceBoxes) {
        size_t found = 0;
        while (found < provinces.size() && provinces[found].name != box.name) {
            ++found;
        }
        if (found == provinces.size()) {
            return std::string("the map has no province ") + box.name;
        }
        boxProvince.push_back(found);
        labels.push_back(projection.Project(provinces[found].labelPoint));
        targets.push_back(DialogToPixel(box.x + kBoxAnchor.x, box.y + kBoxAnchor.y));
    }
    Bounds extent{1e300, 1e300, -1e300, -1e300};
    for (const Path& path : projected) {
        for (const Ring& ring : path) {
            for (const Point& p : ring) {
                extent = Bounds{std::min(extent.x0, p.x), std::min(extent.y0, p.y),
                                std::max(extent.x1, p.x), std::max(extent.y1, p.y)};
            }
        }
    }
    const Bounds frame{kFrameMargin, kFrameMargin, kMapWidth - kFrameMargin,
                       kMapHeight - kFrameMargin};
    MapTransform transform = FitMap(projection, labels, targets, extent, frame);

    std::vector<Path> paths;
    for (const Path& path : projected) {
        Path pixels;
        for (const Ring& ring : path) {
            Ring out;
            for (const Point& p : ring) {
                out.push_back(transform.ProjectedToPixel(p));
            }
            pixels.push_back(out);
        }
        paths.push_back(pixels);
    }

    std::vector<int> colours = ColourProvinces(paths, *canvas);
    for (size_t p = 0; p < paths.size(); ++p) {
        canvas->Fill(paths[p], kFills[colours[p]], 1.0, FillRule::EvenOdd);
    }
    for (const Path& path : paths) {
        Path borders;
        for (const Ring& ring : path) {
            Path stroke = StrokePath(ring, 0.7, true);
            borders.insert(borders.end(), stroke.begin(), stroke.end());
        }
        canvas->Fill(borders, kBorder);
    }
    DrawSouthSeaInset(canvas);

    // Beijing, Shanghai, Hong Kong, Macau.
    canvas->Fill(Path{Star(transform.ToPixel({116.4074, 39.9042}), 6.5, 2.6, 5, 0.0)}, kMarker);
    for (Point city :
         {Point{121.4737, 31.2304}, Point{114.1694, 22.3193}, Point{113.5439, 22.1987}}) {
        canvas->Fill(Path{Circle(transform.ToPixel(city), 2.4)}, kMarker);
    }

    fits->clear();
    for (size_t i = 0; i < std::size(kProvinceBoxes); ++i) {
        const ProvinceBox& box = kProvinceBoxes[i];
        ProvinceFit fit;
        fit.name = box.name;
        fit.label = transform.ProjectedToPixel(labels[i]);
        fit.target = targets[i];
        fit.distance = std::hypot(fit.label.x - fit.target.x, fit.label.y - fit.target.y);
        fit.tickOnPlace = Contains(paths[boxProvince[i]],
                                   DialogToPixel(box.x + kTickCentre.x, box.y + kTickCentre.y),
                                   FillRule::EvenOdd);
        fits->push_back(fit);
    }
    return "";
}
