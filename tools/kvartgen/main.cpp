// kvartgen: draws the program's own artwork (province map, icons, banner)
// into PNG files. The map is made from a GeoJSON map of China's provinces.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "tools/kvartgen/artwork.h"

// Each subcommand's callback runs while CLI11_PARSE handles the arguments, calls one Make function
// and turns a false result into exit code 1. The options and callbacks hold references to the
// strings declared here, so these must stay alive until parsing ends.
int main(int argc, char** argv) {
    CLI::App app{"kvartgen: draws the province map, the icons and the banner as PNG files"};
    // Exactly one job per run; none or two is a usage error.
    app.require_subcommand(1);

    std::string geojson;
    std::string mapOut;
    std::string reportOut;
    CLI::App* map = app.add_subcommand("map", "draw the 717 x 593 province map");
    map->add_option("--geojson", geojson, "ECharts map/json/china.json")->required();
    map->add_option("--out", mapOut, "PNG file to write")->required();
    // Not required: without it reportOut stays empty, which MakeProvinceMap accepts.
    map->add_option("--report", reportOut, "text file for the label-to-box distances");
    map->callback([&] {
        if (!MakeProvinceMap(geojson, mapOut, reportOut)) {
            // The Make function has already printed the error, so this exception only carries the
            // exit code; CLI11_PARSE catches it and returns from main.
            throw CLI::RuntimeError(1);
        }
    });

    std::string iconDir;
    CLI::App* icons = app.add_subcommand("icons", "draw the application and button icons");
    icons->add_option("--out-dir", iconDir, "folder for the icon PNG files")->required();
    icons->callback([&] {
        if (!MakeIcons(iconDir)) {
            throw CLI::RuntimeError(1);
        }
    });

    std::string desktopIconDir;
    CLI::App* desktopIcons =
        app.add_subcommand("desktop-icons", "draw the application icon in the hicolor sizes");
    desktopIcons->add_option("--out-dir", desktopIconDir, "folder for morvane-<size>.png")
        ->required();
    desktopIcons->callback([&] {
        if (!MakeDesktopIcons(desktopIconDir)) {
            throw CLI::RuntimeError(1);
        }
    });

    std::string bannerOut;
    CLI::App* banner = app.add_subcommand("banner", "draw the main window's banner");
    banner->add_option("--out", bannerOut, "PNG file to write")->required();
    banner->callback([&] {
        if (!MakeBanner(bannerOut)) {
            throw CLI::RuntimeError(1);
        }
    });

    CLI11_PARSE(app, argc, argv);
    return 0;
}
