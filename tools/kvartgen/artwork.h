// The generator's three jobs. Each writes its PNG file(s), prints what it
// made on standard output and returns true, or prints one line on standard
// error and returns false.
#pragma once

#include <string>

// The province map from the ECharts China map; `reportPath` (may be empty)
// receives the table of label-to-box distances.
bool MakeProvinceMap(const std::string& geojsonPath, const std::string& pngPath,
                     const std::string& reportPath);

// Icons 128 (application, also at 256 pixels), 129 close, 130 update, 131 open
// and 142 configure, as icon<id>_<role>.png in `folder`.
bool MakeIcons(const std::string& folder);

// The application icon for the desktop's icon theme, as morvane-<size>.png
// in `folder` for each hicolor size from 16 to 256 pixels.
bool MakeDesktopIcons(const std::string& folder);

// Bitmap 144: the banner at twice its 282 x 134 dialog units.
bool MakeBanner(const std::string& pngPath);
