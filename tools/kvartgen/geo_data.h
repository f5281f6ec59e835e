// Province outlines read from the ECharts "china.json" map (GeoJSON whose
// coordinates are packed as offset-and-zigzag strings).
#pragma once

#include <string>
#include <vector>

#include "tools/kvartgen/canvas.h"

struct GeoProvince {
    std::string name;        // UTF-8, as in the map ("北京")
    Point labelPoint;        // the map's label point, longitude and latitude
    std::vector<Ring> rings; // outer rings and holes, longitude and latitude
};

// Reads every feature of the map file. Returns an empty string on success,
// else what went wrong.
std::string LoadGeoProvinces(const std::string& path, std::vector<GeoProvince>* provinces);

// Unpacks one packed ring: pairs of characters, each (code - 64) zigzag
// decoded and added to the running position that starts at `offset`, in
// units of 1 / scale degree.
Ring DecodePackedRing(const std::u32string& packed, long offsetX, long offsetY, double scale);
