/*
 * Reads province outlines from a JSON map into rings of longitude and latitude. LoadGeoProvinces
 * parses the file, collects the polygons of each feature and flattens their rings into one list
 * per province. When the map declares its coordinates packed, each ring is a string, which
 * ToCodePoints splits into numbers and DecodePackedRing sums up into points; otherwise the
 * coordinates are read as they are. Errors come back as text.
 */
#include "tools/kvartgen/geo_data.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

// The map's strings are UTF-8 in the JSON; every character is one code point.
std::u32string ToCodePoints(const std::string& text) {
    // Codes above 127 take several bytes, so packed values cannot be read byte by byte. The bytes
    // C3 A9, for instance, give 3 and then (3 << 6) | 0x29 = 0xE9.
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        out.push_back(cp);
    }
    return out;
}

// Undoes zigzag coding, in which the lowest bit holds the sign: 0, 1, 2, 3, 4 become 0, -1, 1, -2,
// 2.
long ZigZag(long v) { return (v >> 1) ^ -(v & 1); }

} // namespace

Ring DecodePackedRing(const std::u32string& packed, long offsetX, long offsetY, double scale) {
    Ring ring;
    long x = offsetX;
    long y = offsetY;
    // Each pair is a step from the last point: code 66 is 2, decoded to +1, or 1/1024 degree at
    // scale 1024. A character left over without a partner is ignored.
    for (size_t i = 0; i + 1 < packed.size(); i += 2) {
        x += ZigZag(static_cast<long>(packed[i]) - 64);
        y += ZigZag(static_cast<long>(packed[i + 1]) - 64);
        ring.push_back(Point{x / scale, y / scale});
    }
    return ring;
}

std::string LoadGeoProvinces(const std::string& path, std::vector<GeoProvince>* provinces) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "cannot open " + path;
    }
    nlohmann::json map = nlohmann::json::parse(in, nullptr, false);
    if (map.is_discarded() || !map.contains("features")) {
        return path + " is not a GeoJSON feature collection";
    }
    bool packed = map.value("UTF8Encoding", false);
    double scale = map.value("UTF8Scale", 1024.0);
    // Cleared only once the file has parsed, so the failures above leave the caller's list as it
    // was; an error further down leaves the provinces read so far.
    provinces->clear();
    try {
        for (const auto& feature : map["features"]) {
            GeoProvince province;
            province.name = feature["properties"]["name"].get<std::string>();
            const auto& cp = feature["properties"]["cp"];
            province.labelPoint = Point{cp[0].get<double>(), cp[1].get<double>()};
            const auto& geometry = feature["geometry"];
            std::string type = geometry["type"].get<std::string>();
            // A Polygon is a list of rings; a MultiPolygon a list of those.
            std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> polygons;
            if (type == "Polygon") {
                // Pointers into map, so nothing is copied. The offsets, one x and y per ring, are
                // null for unpacked maps and are read only for packed ones.
                polygons.emplace_back(&geometry["coordinates"],
                                      packed ? &geometry["encodeOffsets"] : nullptr);
            } else if (type == "MultiPolygon") {
                for (size_t p = 0; p < geometry["coordinates"].size(); ++p) {
                    polygons.emplace_back(&geometry["coordinates"][p],
                                          packed ? &geometry["encodeOffsets"][p] : nullptr);
                }
            } else {
                return "unexpected geometry " + type + " for " + province.name;
            }
            for (const auto& [rings, offsets] : polygons) {
                for (size_t r = 0; r < rings->size(); ++r) {
                    const auto& ring = (*rings)[r];
                    if (packed) {
                        province.rings.push_back(DecodePackedRing(
                            ToCodePoints(ring.get<std::string>()), (*offsets)[r][0].get<long>(),
                            (*offsets)[r][1].get<long>(), scale));
                    } else {
                        Ring plain;
                        for (const auto& point : ring) {
                            plain.push_back(Point{point[0].get<double>(), point[1].get<double>()});
                        }
                        province.rings.push_back(plain);
                    }
                }
            }
            provinces->push_back(std::move(province));
        }
    } catch (const nlohmann::json::exception& e) {
        return path + ": " + e.what();
    }
    return "";
}
