// The "map" job: load, draw, write, report.
#include <cstdio>
#include <fstream>

#include "tools/kvartgen/artwork.h"
#include "tools/kvartgen/png_out.h"
#include "tools/kvartgen/province_map.h"

bool MakeProvinceMap(const std::string& geojsonPath, const std::string& pngPath,
                     const std::string& reportPath) {
    std::vector<GeoProvince> provinces;
    std::string error = LoadGeoProvinces(geojsonPath, &provinces);
    Canvas canvas(kMapWidth, kMapHeight, Rgb(255, 255, 255), Canvas::Mode::Matte);
    std::vector<ProvinceFit> fits;
    if (error.empty()) {
        error = DrawProvinceMap(provinces, &canvas, &fits);
    }
    if (error.empty()) {
        error = WritePngRgba(pngPath, kMapWidth, kMapHeight, canvas.Rgba());
    }
    if (!error.empty()) {
        std::fprintf(stderr, "kvartgen: %s\n", error.c_str());
        return false;
    }

    std::string report = "province  label(x,y)  box(x,y)  distance  tick-on-province\n";
    const ProvinceFit* worst = &fits.front();
    int onPlace = 0;
    for (const ProvinceFit& fit : fits) {
        char line[160];
        std::snprintf(line, sizeof line, "%s  %.1f,%.1f  %.1f,%.1f  %.1f  %s\n", fit.name.c_str(),
                      fit.label.x, fit.label.y, fit.target.x, fit.target.y, fit.distance,
                      fit.tickOnPlace ? "yes" : "no");
        report += line;
        worst = fit.distance > worst->distance ? &fit : worst;
        onPlace += fit.tickOnPlace ? 1 : 0;
    }
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "largest distance %.1f px (%s); %d of %zu tick squares on their province\n",
                  worst->distance, worst->name.c_str(), onPlace, fits.size());
    report += summary;
    if (!reportPath.empty()) {
        std::ofstream(reportPath, std::ios::binary) << report;
    }
    std::printf("%s: %d x %d\n%s", pngPath.c_str(), kMapWidth, kMapHeight, summary);
    return true;
}
