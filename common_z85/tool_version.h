// The updater's own version number. The device's MainSetting may name a
// lowest updater version allowed to change its settings (minToolVersion);
// settings are refused when that is above this number.
#pragma once

#include <cstdint>

inline constexpr int32_t TOOL_VERSION = 425;
