/*
 * Converts a parameter page into an editable settings model and back, and decides whether a
 * settings command may go ahead. Decoding takes one of two paths: layouts 1 and 2 use a fixed band
 * table, the later ones build their bands from counts and ranges in the page. Setters of optional
 * values refuse what decoding did not mark as offered. Encoding changes only the bytes the model
 * covers, so it should be given the page that was decoded. It leaves the checksum alone, so the
 * page has to be sealed afterwards.
 */
#include "common_z85/settings_model.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

#include "common_z85/kv_info.h"
#include "common_z85/tool_version.h"
#include "core/le.h"
#include "core/text_codec.h"

namespace {

// The fixed band table of layouts 1 and 2.
struct FixedBand {
    const char* label;
    const char* key;
    int32_t type;
    // 0 when the type has a single band, otherwise the band's position within its type, counted
    // from 1.
    int32_t number;
    uint32_t low;
    uint32_t high;
};

// The order is that of the page: entry i belongs to enable byte PARAM_L12_BANDS + i, so moving an
// entry would attach its label to another band's switch.
const FixedBand kFixedBands[PARAM_L12_BAND_COUNT] = {
    {"X频段", "x", SETTINGS_BAND_X, 0, 10480, 10720},
    {"KU频段", "ku", SETTINGS_BAND_KU, 0, 13350, 13540},
    {"K1频段", "k1", SETTINGS_BAND_K, 1, 22700, 23660},
    {"K2频段", "k2", SETTINGS_BAND_K, 2, 23660, 24060},
    {"K3频段", "k3", SETTINGS_BAND_K, 3, 24060, 24410},
    {"K4频段", "k4", SETTINGS_BAND_K, 4, 24410, 24900},
    {"KA1频段", "ka1", SETTINGS_BAND_KA, 1, 33700, 34200},
    {"KA2频段", "ka2", SETTINGS_BAND_KA, 2, 34200, 34600},
    {"KA3频段", "ka3", SETTINGS_BAND_KA, 3, 34600, 35450},
    {"KA4频段", "ka4", SETTINGS_BAND_KA, 4, 35450, 35950},
    {"KA5频段", "ka5", SETTINGS_BAND_KA, 5, 35950, 36300},
    {"雷射频段", "laser", SETTINGS_BAND_LASER, 0, 0, 0},
};

// Where the edited values sit in the two page families.
struct PageOffsets {
    // Start of a run of enable bytes, one per band; the other offsets each name a single byte.
    int32_t bands;
    int32_t flags;
    int32_t timeZone;
    int32_t brightStart;
    int32_t brightEnd;
};
const PageOffsets kFixedOffsets = {PARAM_L12_BANDS, PARAM_L12_FLAGS, PARAM_L12_TIME_ZONE,
                                   PARAM_L12_BRIGHT_START, PARAM_L12_BRIGHT_END};
const PageOffsets kDescribedOffsets = {PARAM_BANDS, PARAM_FLAGS, PARAM_TIME_ZONE,
                                       PARAM_BRIGHT_START, PARAM_BRIGHT_END};

// Names and keys are indexed by band type, so both arrays must keep the same order as the counts
// in DecodeDescribed.
const char* const kTypeNames[SETTINGS_BAND_TYPE_COUNT] = {"X", "Ku", "K", "Ka", "雷射", "Mtr"};
const char* const kTypeKeys[SETTINGS_BAND_TYPE_COUNT] = {"x", "ku", "k", "ka", "laser", "mtr"};
const char kBandSuffix[] = "频段";

// "(%.03f~%.03f)" of the range in GHz, made with integers so that no locale
// can change the decimal point.
std::string RangeText(uint32_t low, uint32_t high) {
    char text[48];
    // The quotient gives the GHz and the zero-padded remainder the three decimals: 24060 prints as
    // 24.060.
    std::snprintf(text, sizeof(text), "(%u.%03u~%u.%03u)", low / 1000, low % 1000, high / 1000,
                  high % 1000);
    return text;
}

// Copies what fits, never ending inside a UTF-8 sequence.
void CopyText(char* out, size_t size, const std::string& text) {
    // `size` must be at least 1, as one byte is kept for the terminator.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // text[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut moves
    // back, so a three-byte character of which only two bytes fit is dropped whole.
    while (n > 0 && n < text.size() && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int32_t Flag(uint8_t byte, uint8_t bit) { return (byte & bit) != 0 ? 1 : 0; }

uint8_t WithFlag(uint8_t byte, uint8_t bit, int32_t on) {
    return static_cast<uint8_t>(on != 0 ? byte | bit : byte & ~bit);
}

int TimeZoneValid(int32_t hours) {
    return hours >= SETTINGS_TIME_ZONE_MIN && hours <= SETTINGS_TIME_ZONE_MAX;
}

// The sign doubles as the support mark: a byte of 0xFF reads as -1 and the hour is not offered.
// Other values are kept as read, even outside the range the setters accept.
void DecodeHours(SettingsModel* out, int8_t start, int8_t end) {
    out->brightStartOffered = start >= 0;
    out->brightStart = start;
    out->brightEndOffered = end >= 0;
    out->brightEnd = end;
}

// Labels, keys and ranges come from the table; the page supplies only the switches, flags, time
// zone and hours. Miles and radar state keep the zeros from the caller's clear, as this path does
// not set them.
void DecodeFixed(const uint8_t* b, SettingsModel* out) {
    out->bandCount = PARAM_L12_BAND_COUNT;
    for (int32_t i = 0; i < PARAM_L12_BAND_COUNT; ++i) {
        const FixedBand& f = kFixedBands[i];
        SettingsBand& band = out->bands[i];
        CopyText(band.label, sizeof(band.label), f.label + RangeText(f.low, f.high));
        CopyText(band.key, sizeof(band.key), f.key);
        band.type = f.type;
        band.number = f.number;
        band.hasRange = 1;
        band.lowMHz = f.low;
        band.highMHz = f.high;
        // Any nonzero byte counts as enabled; encoding later writes it back as exactly 1.
        band.enabled = b[PARAM_L12_BANDS + i] != 0;
    }
    out->showFrequencyOffered = 1;
    out->showFrequency = Flag(b[PARAM_L12_FLAGS], PARAM_FLAG_SHOW_FREQUENCY);
    out->twelveHour = Flag(b[PARAM_L12_FLAGS], PARAM_FLAG_TWELVE_HOUR);
    out->timeZone = static_cast<int8_t>(b[PARAM_L12_TIME_ZONE]);
    // A stored zone outside the limits is not offered, which makes the encoder leave that byte as
    // it is.
    out->timeZoneOffered = TimeZoneValid(out->timeZone);
    DecodeHours(out, static_cast<int8_t>(b[PARAM_L12_BRIGHT_START]),
                static_cast<int8_t>(b[PARAM_L12_BRIGHT_END]));
}

// Lays the bands out back to back by type. Counts of X 1, Ku 1 and K 2 give index 0, index 1, then
// 2 and 3, and the same running index selects the range and the enable byte. Expects a cleared
// model, because fields without a stored value are not written.
int32_t DecodeDescribed(const uint8_t* b, int32_t layout, SettingsModel* out) {
    int32_t counts[SETTINGS_BAND_TYPE_COUNT] = {b[PARAM_COUNT_X],     b[PARAM_COUNT_KU],
                                                b[PARAM_COUNT_K],     b[PARAM_COUNT_KA],
                                                b[PARAM_COUNT_LASER], b[PARAM_COUNT_MTR]};
    // A Mtr count above 1 is taken as none, so a byte of 0xFF adds no bands instead of 255.
    if (counts[SETTINGS_BAND_MTR] > 1) {
        counts[SETTINGS_BAND_MTR] = 0;
    }
    int32_t total = 0;
    for (int32_t c : counts) {
        total += c;
    }
    // More bands than enable bytes: their bytes would run into the Mtr count,
    // the hours and the tag. Such a page cannot be edited safely.
    if (total > SETTINGS_MAX_BANDS) {
        return SETTINGS_TOO_MANY_BANDS;
    }
    int32_t index = 0;
    for (int32_t type = 0; type < SETTINGS_BAND_TYPE_COUNT; ++type) {
        for (int32_t n = 1; n <= counts[type]; ++n, ++index) {
            SettingsBand& band = out->bands[index];
            band.type = type;
            // Numbers appear only when a type has two or more bands: one K band gets the key "k",
            // two get "k1" and "k2". A changed count can therefore change the key of the same
            // band.
            band.number = counts[type] >= 2 ? n : 0;
            // A band at or past PARAM_MAX_RANGES has no range in the page and keeps zeros.
            if (index < PARAM_MAX_RANGES) {
                const uint8_t* range = b + PARAM_RANGES + PARAM_RANGE_SIZE * index;
                band.lowMHz = LoadLe16(range);
                band.highMHz = LoadLe16(range + 2);
            }
            std::string label = kTypeNames[type];
            std::string key = kTypeKeys[type];
            if (band.number != 0) {
                label += std::to_string(n);
                key += std::to_string(n);
                label += kBandSuffix;
                // A low end under the minimum means there is no range to show: the numbers stay in
                // the model, but the label omits them.
                band.hasRange = band.lowMHz >= PARAM_RANGE_MIN_LOW;
                if (band.hasRange) {
                    label += RangeText(band.lowMHz, band.highMHz);
                }
            } else {
                // An unnumbered band is labelled without a range and its hasRange stays 0, even
                // though lowMHz and highMHz may have been filled above.
                label += kBandSuffix;
            }
            CopyText(band.label, sizeof(band.label), label);
            CopyText(band.key, sizeof(band.key), key);
            band.enabled = b[PARAM_BANDS + index] != 0;
        }
    }
    out->bandCount = total;
    uint8_t flags = b[PARAM_FLAGS];
    // Read as signed because a negative state has its own meaning: SettingsModel_checkCommand asks
    // for confirmation then.
    out->radarState = static_cast<int8_t>(b[PARAM_RADAR_STATE]);
    // Needs a band, the page's option bit and a nonzero radar state; a negative state counts as
    // nonzero here.
    out->showFrequencyOffered =
        total >= 1 && Flag(flags, PARAM_FLAG_FREQUENCY_OPTION) && out->radarState != 0;
    out->showFrequency = Flag(flags, PARAM_FLAG_SHOW_FREQUENCY);
    out->twelveHour = Flag(flags, PARAM_FLAG_TWELVE_HOUR);
    // The unit bit is decoded for each described layout, but only layout 3 lets it be edited and
    // written back.
    out->milesOffered = layout == 3;
    out->miles = Flag(b[PARAM_UNITS], PARAM_UNITS_MILES);
    out->timeZone = ParamPage_decodeTimeZone(b[PARAM_TIME_ZONE], layout);
    out->timeZoneOffered = TimeZoneValid(out->timeZone);
    DecodeHours(out, static_cast<int8_t>(b[PARAM_BRIGHT_START]),
                static_cast<int8_t>(b[PARAM_BRIGHT_END]));
    return SETTINGS_OK;
}

// Shared by both hour setters. Support is tested before the range, so an unsupported hour reports
// SETTINGS_NOT_OFFERED whatever value was passed, and a refused call leaves the field unchanged.
int32_t SetHour(int32_t offered, int32_t* field, int32_t hour, int32_t low, int32_t high) {
    if (!offered) {
        return SETTINGS_NOT_OFFERED;
    }
    if (hour < low || hour > high) {
        return SETTINGS_OUT_OF_RANGE;
    }
    *field = hour;
    return SETTINGS_OK;
}

// An hour the page can hold: a negative value would mean "not supported".
int HourStorable(int32_t offered, int32_t hour) { return !offered || (hour >= 0 && hour <= 127); }

} // namespace

int32_t SettingsModel_decode(const ParamPage* page, int32_t layout, SettingsModel* out) {
    if (out == nullptr) {
        return SETTINGS_NO_LAYOUT;
    }
    // Clearing comes before the checks, so a refused page leaves a model with no bands and nothing
    // offered, on which the setters fail instead of editing stale values.
    std::memset(out, 0, sizeof(*out));
    if (page == nullptr || layout < PARAM_LAYOUT_MIN || layout > PARAM_LAYOUT_MAX) {
        return SETTINGS_NO_LAYOUT;
    }
    out->layout = layout;
    if (layout <= 2) {
        DecodeFixed(page->bytes, out);
        return SETTINGS_OK;
    }
    int32_t result = DecodeDescribed(page->bytes, layout, out);
    if (result != SETTINGS_OK) {
        // The layout number was already stored, so the model is cleared again to keep a refused
        // page from looking decoded.
        std::memset(out, 0, sizeof(*out));
    }
    return result;
}

int32_t SettingsModel_setBand(SettingsModel* model, int32_t index, int32_t on) {
    if (model == nullptr || index < 0 || index >= model->bandCount) {
        return SETTINGS_NO_SUCH_BAND;
    }
    // Switches are stored as 0 or 1 whatever nonzero value the caller passes.
    model->bands[index].enabled = on != 0;
    return SETTINGS_OK;
}

int32_t SettingsModel_setShowFrequency(SettingsModel* model, int32_t on) {
    if (model == nullptr || !model->showFrequencyOffered) {
        return SETTINGS_NOT_OFFERED;
    }
    model->showFrequency = on != 0;
    return SETTINGS_OK;
}

int32_t SettingsModel_setMiles(SettingsModel* model, int32_t on) {
    if (model == nullptr || !model->milesOffered) {
        return SETTINGS_NOT_OFFERED;
    }
    model->miles = on != 0;
    return SETTINGS_OK;
}

int32_t SettingsModel_setTimeZone(SettingsModel* model, int32_t hours) {
    if (model == nullptr || !model->timeZoneOffered) {
        return SETTINGS_NOT_OFFERED;
    }
    if (!TimeZoneValid(hours)) {
        return SETTINGS_OUT_OF_RANGE;
    }
    model->timeZone = hours;
    return SETTINGS_OK;
}

int32_t SettingsModel_setBrightStart(SettingsModel* model, int32_t hour) {
    if (model == nullptr) {
        return SETTINGS_NOT_OFFERED;
    }
    return SetHour(model->brightStartOffered, &model->brightStart, hour, SETTINGS_BRIGHT_START_MIN,
                   SETTINGS_BRIGHT_START_MAX);
}

int32_t SettingsModel_setBrightEnd(SettingsModel* model, int32_t hour) {
    if (model == nullptr) {
        return SETTINGS_NOT_OFFERED;
    }
    return SetHour(model->brightEndOffered, &model->brightEnd, hour, SETTINGS_BRIGHT_END_MIN,
                   SETTINGS_BRIGHT_END_MAX);
}

// Returns the first band whose key matches without regard to case, so "KA2" finds "ka2". The index
// can go straight to SettingsModel_setBand, which rejects the -1 of a failed search.
int32_t SettingsModel_findBand(const SettingsModel* model, const char* key) {
    if (model == nullptr || key == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < model->bandCount; ++i) {
        if (strcasecmp(model->bands[i].key, key) == 0) {
            return i;
        }
    }
    return -1;
}

// Checks the whole model before the first write, so a failure leaves the page unchanged. Hours
// only have to be storable (0..127) here, which lets an unusual hour that was read and never
// edited go back as it was. The twelve-hour flag is decoded but not written.
int32_t SettingsModel_encode(const SettingsModel* model, ParamPage* page) {
    if (model == nullptr || page == nullptr || model->layout < PARAM_LAYOUT_MIN ||
        model->layout > PARAM_LAYOUT_MAX || model->bandCount < 0 ||
        model->bandCount > SETTINGS_MAX_BANDS) {
        return SETTINGS_NO_LAYOUT;
    }
    if ((model->timeZoneOffered && !TimeZoneValid(model->timeZone)) ||
        !HourStorable(model->brightStartOffered, model->brightStart) ||
        !HourStorable(model->brightEndOffered, model->brightEnd)) {
        return SETTINGS_OUT_OF_RANGE;
    }
    uint8_t* b = page->bytes;
    int32_t fixed = model->layout <= 2;
    const PageOffsets& at = fixed ? kFixedOffsets : kDescribedOffsets;
    int32_t bandCount = fixed ? PARAM_L12_BAND_COUNT : model->bandCount;
    // Both bounds matter: a fixed layout must not write past its table's switches, and a model
    // with fewer bands leaves the remaining bytes alone.
    for (int32_t i = 0; i < bandCount && i < model->bandCount; ++i) {
        b[at.bands + i] = model->bands[i].enabled != 0 ? 1 : 0;
    }
    if (model->showFrequencyOffered) {
        // Only this one bit changes; the other flags in the byte come from the page.
        b[at.flags] = WithFlag(b[at.flags], PARAM_FLAG_SHOW_FREQUENCY, model->showFrequency);
    }
    if (!fixed && model->milesOffered && model->layout == 3) {
        b[PARAM_UNITS] = WithFlag(b[PARAM_UNITS], PARAM_UNITS_MILES, model->miles);
    }
    if (model->timeZoneOffered) {
        // The old byte is passed in because in layout 5 its upper bits hold other data that has to
        // be kept.
        b[at.timeZone] = ParamPage_encodeTimeZone(b[at.timeZone], model->layout, model->timeZone);
    }
    if (model->brightStartOffered) {
        b[at.brightStart] = static_cast<uint8_t>(model->brightStart);
    }
    if (model->brightEndOffered) {
        b[at.brightEnd] = static_cast<uint8_t>(model->brightEnd);
    }
    return SETTINGS_OK;
}

// Reads leading blanks, one optional sign and digits up to the first other character: " -5h" gives
// -5. Null, empty text and text without digits give 0, so a 0 does not prove that a number was
// present. The time zone limits are left to SettingsModel_setTimeZone.
int32_t SettingsModel_timeZoneFromText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') {
        ++text;
    }
    int32_t sign = 1;
    if (*text == '+' || *text == '-') {
        sign = *text == '-' ? -1 : 1;
        ++text;
    }
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // Once the value reaches INT32_MAX no more digits are added, so the 64-bit value cannot
        // overflow however long the text is. The remaining digits are still skipped.
        if (value < INT32_MAX) {
            value = value * 10 + (*text - '0');
        }
        ++text;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    // The sign is applied after the limit, so "-99999999999" gives -2147483647.
    return static_cast<int32_t>(sign * value);
}

// The first failing check decides the result. The order matters: the layout is validated before
// the radar state is read, because that byte's offset applies only to layouts above 2.
int32_t SettingsModel_checkCommand(const MachineContext* context) {
    if (context == nullptr || context->channel == nullptr || context->channel->link == nullptr) {
        return SETTINGS_REFUSED_NOT_CONNECTED;
    }
    int32_t layout = context->paramVersion;
    if (layout < PARAM_LAYOUT_MIN || layout > PARAM_LAYOUT_MAX) {
        return SETTINGS_REFUSED_NO_LAYOUT;
    }
    // The comparison is unsigned: an equal version passes, a stored 0 passes, and a field full of
    // 0xFF bytes is refused.
    if (LoadLe32(context->mainSetting.minToolVersion) > static_cast<uint32_t>(TOOL_VERSION)) {
        return SETTINGS_REFUSED_TOOL_TOO_OLD;
    }
    int32_t radarState =
        layout > 2 ? static_cast<int8_t>(context->paramPage.bytes[PARAM_RADAR_STATE]) : 0;
    // This is a question for the user and not a refusal, so it comes last, once nothing else
    // stands in the way.
    if (radarState < 0) {
        return SETTINGS_CONFIRM_RADAR_DEFAULTS;
    }
    return SETTINGS_ALLOWED;
}

// Also supplies the question for the confirm result. A code without a text, SETTINGS_ALLOWED among
// them, gives an empty string, so `out` is terminated whenever it is given with a positive size.
void SettingsModel_refusalText(int32_t check, const MachineContext* context, char* out,
                               int32_t size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    std::string text;
    switch (check) {
    case SETTINGS_REFUSED_NOT_CONNECTED:
        text = "   未连接硬件！";
        break;
    case SETTINGS_REFUSED_NO_LAYOUT: {
        char board[BOARD_NAME_SIZE];
        KV_Machine_boardName(context, board, sizeof(board));
        KV_Machine_blankControls(board);
        // The board name is taken as GBK and converted, because the text around it and the cut
        // made by CopyText work in UTF-8.
        text = "请启动一次机器以初始化参数！ P[" + GbkToUtf8(board) + "]";
        break;
    }
    case SETTINGS_REFUSED_TOOL_TOO_OLD:
        text = "需要更新的更新工具，请重新下载！！";
        break;
    case SETTINGS_CONFIRM_RADAR_DEFAULTS:
        text = "未正确连接一次雷达，将使用默认值，雷达配置有可能出错！确认配置？";
        break;
    default:
        break;
    }
    CopyText(out, static_cast<size_t>(size), text);
}
