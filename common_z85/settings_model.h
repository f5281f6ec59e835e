// The user settings as the settings editors see them (kvtool config and the
// settings dialog), without any user-interface library: a ParamPage
// decoded by its layout into bands and options, edits checked one by one, and
// the encoding back into the page that touches only the documented bits and
// bytes. Also the rules that decide whether the settings may be edited at all.
//
// Texts made here (labels, messages) are UTF-8 for display; the page itself
// stays as the device wrote it. Plain records, no allocation; any thread.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"
#include "common_z85/param_page.h"

enum {
    SETTINGS_MAX_BANDS = PARAM_MAX_BANDS,
    SETTINGS_BAND_LABEL_SIZE = 64,
    SETTINGS_BAND_KEY_SIZE = 8,
    SETTINGS_TIME_ZONE_MIN = -12,
    SETTINGS_TIME_ZONE_MAX = 13,
    // Day brightness hours as the dialog labels them.
    SETTINGS_BRIGHT_START_MIN = 3,
    SETTINGS_BRIGHT_START_MAX = 10,
    SETTINGS_BRIGHT_END_MIN = 15,
    SETTINGS_BRIGHT_END_MAX = 23,
};

// Band types: the order of the enable bytes of layouts 3..5.
enum {
    SETTINGS_BAND_X = 0,
    SETTINGS_BAND_KU,
    SETTINGS_BAND_K,
    SETTINGS_BAND_KA,
    SETTINGS_BAND_LASER,
    SETTINGS_BAND_MTR,
    SETTINGS_BAND_TYPE_COUNT,
};

struct SettingsBand {
    char label[SETTINGS_BAND_LABEL_SIZE]; // as the dialog shows it: "K1频段(22.700~23.660)"
    char key[SETTINGS_BAND_KEY_SIZE]; // short ASCII name: "x", "ku", "k1", "ka3", "laser", "mtr"
    int32_t type;                     // SETTINGS_BAND_*
    int32_t number;                   // 1.. within its type; 0 when the type has one band
    int32_t hasRange;                 // 1: lowMHz/highMHz are shown
    uint32_t lowMHz;
    uint32_t highMHz;
    int32_t enabled; // 1 on, 0 off
};

// An option is editable only when offered; a value not offered keeps what the
// page holds.
struct SettingsModel {
    int32_t layout; // 1..5
    int32_t bandCount;
    SettingsBand bands[SETTINGS_MAX_BANDS];
    int32_t showFrequencyOffered;
    int32_t showFrequency;
    int32_t milesOffered; // layout 3 only
    int32_t miles;
    int32_t timeZoneOffered; // the stored value is within -12..13
    int32_t timeZone;
    int32_t brightStartOffered; // the stored hour is not negative
    int32_t brightStart;
    int32_t brightEndOffered;
    int32_t brightEnd;
    int32_t radarState; // layouts 3..5: signed byte 52; 0 for layouts 1, 2
    int32_t twelveHour; // shown for information; never edited
};

// Results of decode, the edits and encode.
enum {
    SETTINGS_OK = 0,
    SETTINGS_NO_LAYOUT = 1,      // layout not 1..5
    SETTINGS_TOO_MANY_BANDS = 2, // the page counts more bands than its 22 enable bytes
    SETTINGS_NOT_OFFERED = 3,    // the option does not exist on this device
    SETTINGS_OUT_OF_RANGE = 4,   // the value lies outside the option's range
    SETTINGS_NO_SUCH_BAND = 5,
};

// Decodes `page` in `layout` into `out` (zeroed first). SETTINGS_OK,
// SETTINGS_NO_LAYOUT or SETTINGS_TOO_MANY_BANDS.
int32_t SettingsModel_decode(const ParamPage* page, int32_t layout, SettingsModel* out);

// Edits: SETTINGS_OK, or the reason with the model unchanged. Bands by index
// (0..bandCount-1); hours and time zone within the ranges above.
int32_t SettingsModel_setBand(SettingsModel* model, int32_t index, int32_t on);
int32_t SettingsModel_setShowFrequency(SettingsModel* model, int32_t on);
int32_t SettingsModel_setMiles(SettingsModel* model, int32_t on);
int32_t SettingsModel_setTimeZone(SettingsModel* model, int32_t hours);
int32_t SettingsModel_setBrightStart(SettingsModel* model, int32_t hour);
int32_t SettingsModel_setBrightEnd(SettingsModel* model, int32_t hour);

// Index of the band whose key equals `key` (ASCII, case-insensitive), or -1.
int32_t SettingsModel_findBand(const SettingsModel* model, const char* key);

// Stores the model into `page` (a page of the model's layout): every band's
// enable byte, and each offered option into its bits or byte only. Bits and
// bytes that carry nothing the model edits stay as they are; the checksum is
// left to the write. Checks everything first: SETTINGS_OK, or the reason with
// the page unchanged (no layout, a time zone outside -12..13, an hour that
// cannot be stored).
int32_t SettingsModel_encode(const SettingsModel* model, ParamPage* page);

// The dialog's reading of a typed time zone: leading blanks, tabs and line
// breaks skipped, one '+' or '-', digits up to the first other character; no
// digits give 0. Very long digit runs saturate instead of overflowing.
int32_t SettingsModel_timeZoneFromText(const char* text);

// May the settings of the context's device be edited?
enum {
    SETTINGS_ALLOWED = 0,
    SETTINGS_REFUSED_NOT_CONNECTED = 1,  // no context, channel or link
    SETTINGS_REFUSED_NO_LAYOUT = 2,      // the device has not initialised its ParamPage
    SETTINGS_REFUSED_TOOL_TOO_OLD = 3,   // the MainSetting asks for a newer updater
    SETTINGS_CONFIRM_RADAR_DEFAULTS = 4, // allowed once the user confirms: band data are defaults
};
int32_t SettingsModel_checkCommand(const MachineContext* context);

// The message for a SettingsModel_checkCommand result (UTF-8, cut to fit
// `size`); empty for SETTINGS_ALLOWED. The no-layout text names the board.
void SettingsModel_refusalText(int32_t check, const MachineContext* context, char* out,
                               int32_t size);
