// The province map picture of the province dialog: provinces in pale colours
// on white, thin borders, a star at the capital, dots at Shanghai, Hong Kong
// and Macau, and the South China Sea islands in a corner frame.
#pragma once

#include <string>
#include <vector>

#include "session/province_dialog_layout.h"
#include "tools/kvartgen/canvas.h"
#include "tools/kvartgen/geo_data.h"

inline constexpr int kMapWidth = kProvinceMapWidth;
inline constexpr int kMapHeight = kProvinceMapHeight;

// How well one province's label point meets its check box.
struct ProvinceFit {
    std::string name;
    Point label;      // the province's label point on the picture, pixels
    Point target;     // the left part of its check box on the picture, pixels
    double distance;  // between the two, pixels
    bool tickOnPlace; // the box's tick square lies on the province itself
};

// Fits the projection to the check boxes and draws the map onto `canvas`
// (kMapWidth x kMapHeight). `fits` gets one entry per box, in box order.
// Returns an empty string on success, else what went wrong.
std::string DrawProvinceMap(const std::vector<GeoProvince>& provinces, Canvas* canvas,
                            std::vector<ProvinceFit>* fits);
