// The program's pictures as Qt resources (kv_resources_qt): the icons by
// their resource numbers and the banner bitmap 144.
#pragma once

inline constexpr char RES_ICON_APP[] = ":/icons/128.png";           // 32 x 32
inline constexpr char RES_ICON_APP_LARGE[] = ":/icons/128-256.png"; // 256 x 256
inline constexpr char RES_ICON_CLOSE[] = ":/icons/129.png";
inline constexpr char RES_ICON_UPDATE[] = ":/icons/130.png";
inline constexpr char RES_ICON_OPEN[] = ":/icons/131.png";
inline constexpr char RES_ICON_CONFIGURE[] = ":/icons/142.png";
inline constexpr char RES_BITMAP_BANNER[] = ":/bitmaps/144.png"; // 564 x 268

// Makes sure the resources are registered (a static library's resources are
// otherwise only registered when the linker keeps them). Any thread, once or
// more.
void KvInitQtResources();
