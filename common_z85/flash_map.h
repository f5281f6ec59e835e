// Where things live in the device's flash. The settings pages have two homes:
// the upper one (the "502" layout, layout502 = 1) and the lower one
// (layout502 = 0); everything before the program is the same for both.
#pragma once

#include <cstdint>

inline constexpr uint32_t FLASH_BOOT_ADDR = 0x0;
inline constexpr uint32_t FLASH_APP_FLAG_ADDR = 0x8000; // program descriptor page
inline constexpr uint32_t FLASH_PROGRAM_ADDR = 0x9000;

// Upper layout (layout502 = 1).
inline constexpr uint32_t PARAM_PAGE_ADDR_502 = 0x19000;    // ParamPage, in its own sector
inline constexpr uint32_t MAIN_SETTING_ADDR_502 = 0x1E000;  // SettingsPages, MainSetting first
inline constexpr uint32_t EXT_SETTING_ADDR_502 = 0x1E100;   // ExtSetting page
inline constexpr uint32_t RESERVED_PAGE_ADDR_502 = 0x1E200; // ReservedPage
inline constexpr uint32_t CLIENT_PAGE_ADDR_502 = 0x1F000;   // ClientPage, in its own sector
inline constexpr uint32_t DATA_REGION_BASE_502 = 0x21000;

// Lower layout (layout502 = 0).
inline constexpr uint32_t PARAM_PAGE_ADDR_16 = 0x11000;
inline constexpr uint32_t MAIN_SETTING_ADDR_16 = 0x16000;
inline constexpr uint32_t EXT_SETTING_ADDR_16 = 0x16100;
inline constexpr uint32_t RESERVED_PAGE_ADDR_16 = 0x16200;
inline constexpr uint32_t CLIENT_PAGE_ADDR_16 = 0x18000;
inline constexpr uint32_t DATA_REGION_BASE_16 = 0x19000;

// Data sections of devices without a MainSetting (and of fixed-layout boards).
inline constexpr uint32_t FIXED_VOICE_ADDR = 0xDE000;
inline constexpr uint32_t FIXED_VOICE_SIZE = 0x200000;
inline constexpr uint32_t FIXED_RADAR_MUTE_ADDR = 0x16000;
inline constexpr uint32_t FIXED_RADAR_MUTE_SIZE = 0xC8000;
inline constexpr uint32_t FIXED_GPS_ADDR = 0x2DE000;
inline constexpr uint32_t FIXED_GPS_SIZE = 0x522000;

// Boot loaders below this version cannot tell their flash size; they have
// DEFAULT_FLASH_SIZE.
inline constexpr uint32_t FLASH_SIZE_QUERY_BOOT_VERSION = 1011;
inline constexpr uint32_t DEFAULT_FLASH_SIZE = 0x800000;

inline uint32_t ParamPageAddress(int32_t layout502) {
    return layout502 != 0 ? PARAM_PAGE_ADDR_502 : PARAM_PAGE_ADDR_16;
}
inline uint32_t MainSettingAddress(int32_t layout502) {
    return layout502 != 0 ? MAIN_SETTING_ADDR_502 : MAIN_SETTING_ADDR_16;
}
inline uint32_t ClientPageAddress(int32_t layout502) {
    return layout502 != 0 ? CLIENT_PAGE_ADDR_502 : CLIENT_PAGE_ADDR_16;
}
