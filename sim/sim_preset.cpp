// The preset flash images. Each provisioned preset lays its data out from the
// data region base of its settings home:
//   update tool 16 KiB, radar mute 32 KiB, voice 256 KiB, OLED 16 KiB (upper
//   home only), GPS 512 KiB, track area 64 KiB, server area 64 KiB;
// the data sections carry their build time in their first page (voice in its
// second word, as voiceSetC = 0 keeps it) and a filler pattern after it.
#include "sim/sim_preset.h"

#include <cstring>

#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "sim/sim_internal.h"

namespace {

// Builds flash images for the simulated device from a constant table of presets.
// SimDevice_applyPreset finds the row, compares the flash size with MinFlashSize, takes the device
// lock and erases the whole flash to 0xFF. The Put helpers then write straight into that flash, so
// they rely on the lock, the size comparison and the erase having come first. The row's home
// chooses between a MainSetting with its data region and the fixed sections, and its layout
// chooses the form of the ParamPage. Each checksum is computed after the bytes it covers are in
// place.
enum {
    HOME_NONE = -1, // no MainSetting: the fixed section addresses
    HOME_16 = 0,
    HOME_502 = 1,
};

// What a data section gets written of at most.
constexpr uint32_t SECTION_PATTERN_BYTES = 0x4000;

// One row of the preset table. Layout 0 ends the work after the erase, so the other fields then
// have no effect. withExtSetting is read only when a MainSetting is written, so it does nothing
// with HOME_NONE. board must not be null when a MainSetting or a ParamPage of layout 2 or higher
// is written.
struct PresetSpec {
    const char* name;
    const char* description;
    int32_t home;   // HOME_*; -1 for the blank preset too
    int32_t layout; // ParamPage layout 1..5; 0: erased page
    const char* board;
    uint32_t programVersion;
    int32_t withExtSetting;
    uint8_t bandCounts[6]; // layouts 3..5: X, Ku, K, Ka, laser, Mtr
};

// The position of a row is the index that the SimPreset functions take and return.
const PresetSpec kPresets[] = {
    {"blank",
     "erased flash (all 0xFF): no settings, no client, no data",
     HOME_NONE,
     0,
     nullptr,
     0,
     0,
     {}},
    {"p502-l5",
     "settings at 0x1E000 (502), ParamPage layout 5 with 11 bands, extension, old data",
     HOME_502,
     5,
     "RQN7",
     318,
     1,
     {1, 1, 4, 3, 1, 1}},
    {"p502-l4",
     "settings at 0x1E000 (502), ParamPage layout 4 with 7 bands, extension, old data",
     HOME_502,
     4,
     "RQN5",
     296,
     1,
     {1, 1, 2, 2, 1, 0}},
    {"p502-l3",
     "settings at 0x1E000 (502), ParamPage layout 3 with 10 bands and GPRS, old data",
     HOME_502,
     3,
     "TQ30",
     275,
     1,
     {1, 1, 4, 3, 1, 0}},
    {"p16-l3",
     "settings at 0x16000, ParamPage layout 3 with 10 bands and GPRS, old data",
     HOME_16,
     3,
     "KQ21",
     240,
     0,
     {1, 1, 4, 3, 1, 0}},
    {"p16-l2",
     "settings at 0x16000, ParamPage layout 2 (twelve fixed bands), old data",
     HOME_16,
     2,
     "KQ12",
     212,
     0,
     {}},
    {"p16-l1",
     "settings at 0x16000, ParamPage layout 1 (twelve fixed bands), old data",
     HOME_16,
     1,
     "KQ10",
     201,
     0,
     {}},
    {"fixed-l2",
     "no MainSetting: ParamPage layout 2 at 0x11000 naming the board, data at the fixed "
     "addresses",
     HOME_NONE,
     2,
     "HK08",
     190,
     0,
     {}},
};
const int32_t kPresetCount = static_cast<int32_t>(sizeof(kPresets) / sizeof(kPresets[0]));

// Band ranges in MHz, in enable-byte order, for the described layouts.
struct Range {
    uint16_t low;
    uint16_t high;
};
// Type counts in the order of bandCounts and number starts at 1. K band 1 is 24000 to 24050 and K
// band 4 is 24300 to 24350; Ka band 2 is 34400 to 34600. X, Ku and Mtr ignore the number, so a
// second band of those types would repeat the first one's range.
Range BandRange(int32_t type, int32_t number) {
    switch (type) {
    case 0:
        return {10500, 10550};
    case 1:
        return {13400, 13500};
    case 2:
        return {static_cast<uint16_t>(23900 + 100 * number),
                static_cast<uint16_t>(23950 + 100 * number)};
    case 3:
        return {static_cast<uint16_t>(33600 + 400 * number),
                static_cast<uint16_t>(33800 + 400 * number)};
    case 5:
        return {24100, 24200};
    default:
        return {0, 0}; // laser: no range
    }
}

struct Layout {
    uint32_t updateToolAddr, radarMuteAddr, voiceAddr, oledAddr, gpsAddr, trackAddr, serverAddr;
    uint32_t updateToolSize, radarMuteSize, voiceSize, oledSize, gpsSize, trackSize, serverSize;
    uint32_t end;
};

// Stacks the areas without gaps from the region base: radar mute at +0x4000, voice at +0xC000,
// OLED at +0x4C000, GPS at +0x50000, track at +0xD0000, server at +0xE0000, end at +0xF0000. Sizes
// and addresses must stay in this order, as each address is the sum of the previous pair.
Layout DataLayout(int32_t home) {
    Layout l = {};
    uint32_t base = home == HOME_502 ? DATA_REGION_BASE_502 : DATA_REGION_BASE_16;
    l.updateToolAddr = base;
    l.updateToolSize = 0x4000;
    l.radarMuteAddr = l.updateToolAddr + l.updateToolSize;
    l.radarMuteSize = 0x8000;
    l.voiceAddr = l.radarMuteAddr + l.radarMuteSize;
    l.voiceSize = 0x40000;
    l.oledAddr = l.voiceAddr + l.voiceSize;
    l.oledSize = home == HOME_502 ? 0x4000 : 0;
    // The step is a constant rather than oledSize, so the OLED slot stays reserved at the lower
    // home too and the later offsets are the same at both homes.
    l.gpsAddr = l.oledAddr + 0x4000;
    l.gpsSize = 0x80000;
    l.trackAddr = l.gpsAddr + l.gpsSize;
    l.trackSize = 0x10000;
    l.serverAddr = l.trackAddr + l.trackSize;
    l.serverSize = 0x10000;
    l.end = l.serverAddr + l.serverSize;
    return l;
}

uint32_t MinFlashSize(const PresetSpec& p) {
    if (p.layout == 0) {
        return FLASH_SECTOR_SIZE;
    }
    if (p.home == HOME_NONE) {
        // Only the filler that gets written counts here, not the full size of the GPS section.
        return FIXED_GPS_ADDR + SECTION_PATTERN_BYTES;
    }
    // The whole region has to fit, although the track and server areas stay erased, because the
    // MainSetting announces their addresses and sizes.
    return DataLayout(p.home).end;
}

// Copies no terminating NUL, so the target must already be zeroed for the text to end properly.
void PutText(uint8_t* at, const char* text) { std::memcpy(at, text, std::strlen(text)); }

// Packs the first four characters in little-endian order, so storing the value again gives the
// text back: "KQ12" becomes 0x3231514B. A shorter name is padded with zero bytes.
uint32_t BoardId_fromText(const char* board) {
    uint8_t bytes[4] = {};
    std::memcpy(bytes, board, std::strlen(board) < 4 ? std::strlen(board) : 4);
    return LoadLe32(bytes);
}

// A data section: its build time in the first page, a filler after it.
void PutSection(uint8_t* flash, uint32_t address, uint32_t size, uint32_t timeOffset,
                uint32_t buildTime, uint8_t filler) {
    // The OLED section at the lower home has size 0 and must leave the flash there erased.
    if (size == 0) {
        return;
    }
    uint32_t length = size < SECTION_PATTERN_BYTES ? size : SECTION_PATTERN_BYTES;
    for (uint32_t i = 0; i < length; ++i) {
        // The sum wraps at 256: filler 0x31 gives 0x31, 0x38, 0x3F and so on. Bytes beyond the
        // pattern limit keep their 0xFF.
        flash[address + i] = static_cast<uint8_t>(filler + i * 7);
    }
    // UINT32_MAX means the section carries no build time. The time is stored after the filler,
    // which would otherwise overwrite it.
    if (timeOffset != UINT32_MAX) {
        StoreLe32(flash + address + timeOffset, buildTime);
    }
}

void PutMainSetting(uint8_t* flash, const PresetSpec& p, uint32_t flashSize) {
    Layout l = DataLayout(p.home);
    MainSetting m;
    // Fields not set below stay zero, and the checksum covers the whole struct, so no byte may be
    // left undefined.
    std::memset(&m, 0, sizeof(m));
    StoreLe32(m.version, 3);
    StoreLe32(m.boardId, BoardId_fromText(p.board));
    StoreLe32(m.programVersion, p.programVersion);
    m.hasUpdateTool = 1;
    m.dataModeFlag = p.home == HOME_502 ? 1 : 0;
    // This is the device's real flash size, not the minimum the preset needs.
    StoreLe32(m.flashSize, flashSize);
    StoreLe32(m.serverAddr, l.serverAddr);
    StoreLe32(m.serverSize, l.serverSize);
    StoreLe32(m.updateToolAddr, l.updateToolAddr);
    StoreLe32(m.updateToolSize, l.updateToolSize);
    StoreLe32(m.voiceAddr, l.voiceAddr);
    StoreLe32(m.voiceSize, l.voiceSize);
    StoreLe32(m.radarMuteAddr, l.radarMuteAddr);
    StoreLe32(m.radarMuteSize, l.radarMuteSize);
    StoreLe32(m.gpsAddr, l.gpsAddr);
    StoreLe32(m.gpsSize, l.gpsSize);
    StoreLe32(m.regionBase, l.updateToolAddr);
    StoreLe32(m.gpsEnd, l.gpsAddr + l.gpsSize);
    StoreLe32(m.trackAddr, l.trackAddr);
    StoreLe32(m.trackSize, l.trackSize);
    // DataLayout gives the reserved slot an address even when there is no OLED section; here both
    // address and size then read 0.
    StoreLe32(m.oledAddr, l.oledSize != 0 ? l.oledAddr : 0);
    StoreLe32(m.oledSize, l.oledSize);
    StoreLe32(m.magic, PARAM_MAGIC);

    uint32_t at = p.home == HOME_502 ? MAIN_SETTING_ADDR_502 : MAIN_SETTING_ADDR_16;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&m);
    // The sum goes in the word before the struct and includes the magic, so a field changed after
    // this line would make it wrong.
    StoreLe32(flash + at, ByteSum(bytes, sizeof(m)));
    std::memcpy(flash + at + 4, &m, sizeof(m));

    if (p.withExtSetting) {
        uint8_t* ext = flash + (p.home == HOME_502 ? EXT_SETTING_ADDR_502 : EXT_SETTING_ADDR_16);
        // The text fields have 50, 20, 50 and 50 bytes, with the 32-bit port between the second
        // and third and the magic in the last four. The zeroed block terminates each text.
        uint8_t block[178] = {};
        PutText(block + 0, "cmnet");
        PutText(block + 50, "demo.invalid");
        StoreLe32(block + 70, 7000);
        PutText(block + 74, "kvdemo");
        PutText(block + 124, "preset-ext-secret");
        StoreLe32(block + 174, PARAM_MAGIC);
        StoreLe32(ext, ByteSum(block, sizeof(block)));
        std::memcpy(ext + 4, block, sizeof(block));
    }
    uint8_t* reserved =
        flash + (p.home == HOME_502 ? RESERVED_PAGE_ADDR_502 : RESERVED_PAGE_ADDR_16);
    for (uint32_t i = 0; i < 256; ++i) {
        reserved[i] = static_cast<uint8_t>(0xA5 ^ i);
    }
    PutSection(flash, l.updateToolAddr, l.updateToolSize, UINT32_MAX, 0, 0x31);
    PutSection(flash, l.radarMuteAddr, l.radarMuteSize, 0, SIM_PRESET_RADAR_MUTE_TIME, 0x42);
    PutSection(flash, l.voiceAddr, l.voiceSize, 4, SIM_PRESET_VOICE_TIME, 0x53);
    PutSection(flash, l.oledAddr, l.oledSize, 0, SIM_PRESET_OLED_TIME, 0x64);
    PutSection(flash, l.gpsAddr, l.gpsSize, 0, SIM_PRESET_GPS_TIME, 0x75);
}

// Writes the same times and fillers as PutMainSetting, but no update tool or OLED section.
void PutFixedSections(uint8_t* flash) {
    PutSection(flash, FIXED_RADAR_MUTE_ADDR, FIXED_RADAR_MUTE_SIZE, 0, SIM_PRESET_RADAR_MUTE_TIME,
               0x42);
    PutSection(flash, FIXED_VOICE_ADDR, FIXED_VOICE_SIZE, 4, SIM_PRESET_VOICE_TIME, 0x53);
    PutSection(flash, FIXED_GPS_ADDR, FIXED_GPS_SIZE, 0, SIM_PRESET_GPS_TIME, 0x75);
}

void PutFixedParamPage(uint8_t* b, const PresetSpec& p) {
    // Bytes the layout does not use hold what erased flash holds.
    constexpr int32_t kUsed = PARAM_L12_BRIGHT_END + 1;
    std::memset(b + kUsed, 0xFF, SETTINGS_PAGE_SIZE - kUsed);
    b[PARAM_L12_FLAGS] = PARAM_FLAG_SHOW_FREQUENCY;
    b[PARAM_L12_TIME_ZONE] = 8;
    for (int32_t i = 0; i < PARAM_L12_BAND_COUNT; ++i) {
        b[PARAM_L12_BANDS + i] = i == PARAM_L12_BAND_COUNT - 1 ? 0 : 1;
    }
    b[PARAM_L12_BRIGHT_START] = 7;
    b[PARAM_L12_BRIGHT_END] = 19;
    // Layout 1 has no board or version in its page. They are stored after the 0xFF fill so that it
    // cannot wipe them.
    if (p.layout == 2) {
        StoreLe32(b + PARAM_L2_BOARD, BoardId_fromText(p.board));
        StoreLe32(b + PARAM_L2_PROGRAM_VERSION, p.programVersion);
        std::memset(b + 36, 0, 40); // the rest of what the checksum covers
    }
}

void PutDescribedParamPage(uint8_t* b, const PresetSpec& p) {
    StoreLe32(b + PARAM_BOARD, BoardId_fromText(p.board));
    StoreLe32(b + PARAM_PROGRAM_VERSION, p.programVersion);
    b[PARAM_FLAGS] = PARAM_FLAG_FREQUENCY_OPTION | PARAM_FLAG_SHOW_FREQUENCY;
    b[PARAM_UNITS] = 0x01; // a bit of the device's own, kept by every edit
    // Time zone +8; in layout 5 the upper three bits belong to the device.
    b[PARAM_TIME_ZONE] = p.layout == 5 ? 0xA8 : 8;
    static const int32_t kCountAt[6] = {PARAM_COUNT_X,  PARAM_COUNT_KU,    PARAM_COUNT_K,
                                        PARAM_COUNT_KA, PARAM_COUNT_LASER, PARAM_COUNT_MTR};
    // Runs on across the types, so a band's enable byte and its range share one index. With counts
    // 1, 1, 2, 2, 1, 0 the second K band is index 3 and the laser is index 6.
    int32_t band = 0;
    for (int32_t type = 0; type < 6; ++type) {
        b[kCountAt[type]] = p.bandCounts[type];
        for (int32_t n = 1; n <= p.bandCounts[type]; ++n, ++band) {
            b[PARAM_BANDS + band] = type == 1 ? 0 : 1; // Ku off
            Range r = BandRange(type, n);
            StoreLe16(b + PARAM_RANGES + PARAM_RANGE_SIZE * band, r.low);
            StoreLe16(b + PARAM_RANGES + PARAM_RANGE_SIZE * band + 2, r.high);
        }
    }
    b[PARAM_BRIGHT_START] = 6;
    b[PARAM_BRIGHT_END] = 18;
    b[PARAM_RADAR_STATE] = 1;
    // Only layout 3 keeps the GPRS access in the ParamPage, and here the port is text, unlike the
    // number in the ExtSetting.
    if (p.layout == 3) {
        PutText(b + PARAM_GPRS_APN, "cmnet");
        PutText(b + PARAM_GPRS_SERVER, "demo.invalid");
        PutText(b + PARAM_GPRS_PORT, "7000");
        PutText(b + PARAM_GPRS_USER, "kvdemo");
        PutText(b + PARAM_GPRS_PASSWORD, "preset-gprs-secret");
    }
    StoreLe32(b + ParamPage_tagOffset(p.layout), PARAM_MAGIC);
}

void PutParamPage(uint8_t* flash, const PresetSpec& p) {
    // HOME_NONE falls to the lower home's address as well; PutClientPage does the same.
    uint8_t* b = flash + (p.home == HOME_502 ? PARAM_PAGE_ADDR_502 : PARAM_PAGE_ADDR_16);
    std::memset(b, 0, SETTINGS_PAGE_SIZE);
    if (p.layout <= 2) {
        PutFixedParamPage(b, p);
    } else {
        PutDescribedParamPage(b, p);
    }
    // Must come last: the sum starts after its own word and its length depends on the layout.
    StoreLe32(b, ByteSum(b + 4, ParamPage_checksumLength(p.layout)));
}

void PutClientPage(uint8_t* flash, const PresetSpec& p) {
    uint8_t* page = flash + (p.home == HOME_502 ? CLIENT_PAGE_ADDR_502 : CLIENT_PAGE_ADDR_16);
    static const char kClient[] = "Corvella/Tinhound";
    std::memcpy(page, kClient, sizeof(kClient)); // with its NUL; erased after it
}

} // namespace

int32_t SimPreset_count() { return kPresetCount; }

const char* SimPreset_name(int32_t index) {
    return index >= 0 && index < kPresetCount ? kPresets[index].name : nullptr;
}

const char* SimPreset_description(int32_t index) {
    return index >= 0 && index < kPresetCount ? kPresets[index].description : nullptr;
}

int32_t SimPreset_find(const char* name) {
    // A null name skips the loop and gives -1.
    for (int32_t i = 0; name != nullptr && i < kPresetCount; ++i) {
        if (std::strcmp(kPresets[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

uint32_t SimPreset_minFlashSize(int32_t index) {
    return index >= 0 && index < kPresetCount ? MinFlashSize(kPresets[index]) : 0;
}

int SimDevice_applyPreset(SimDevice* device, const char* name) {
    int32_t index = SimPreset_find(name);
    // The index test has to precede the table access, since an unknown name gives -1.
    if (device == nullptr || index < 0 || device->flashSize < MinFlashSize(kPresets[index])) {
        return 0;
    }
    const PresetSpec& p = kPresets[index];
    // The device thread works on a report under this lock, so no report meets a half-written
    // image.
    std::lock_guard<std::mutex> guard(device->lock);
    uint8_t* flash = device->flash;
    std::memset(flash, 0xFF, device->flashSize);
    if (p.layout == 0) {
        return 1;
    }
    if (p.home == HOME_NONE) {
        PutFixedSections(flash);
    } else {
        PutMainSetting(flash, p, device->flashSize);
    }
    PutParamPage(flash, p);
    PutClientPage(flash, p);
    return 1;
}
