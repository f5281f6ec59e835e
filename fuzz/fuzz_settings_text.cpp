// The settings values as users type them (kvtool config set's words and
// numbers, its band edits, the dialog's hour fields and time zone), and the
// edits they make on a settings page of any layout. Input: one byte for the
// layout, 256 bytes of page, then the typed texts, one per line. Each reader
// agrees with a plain reading of its rule; an accepted edit encodes, decodes
// back to itself and encodes to the same page again.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "common_z85/settings_model.h"
#include "common_z85/settings_text.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

// kvtool's number reading as it was: strtol over at most six characters.
bool StrtolNumber(const std::string& text, int32_t* out) {
    if (text.empty() || text.size() > 6 || text.find('\0') != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || end == text.c_str()) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

// The time zone as the device's tools read it: atoi without its overflow.
int32_t AtoiSaturated(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
        ++p;
    }
    int64_t sign = *p == '-' ? -1 : 1;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) {
            v = INT32_MAX;
        }
    }
    return static_cast<int32_t>(sign * v);
}

// The digits of an accepted hour, canonical: no '+', no leading zeros.
void CheckHour(const std::string& text) {
    int32_t value = 0;
    if (!SettingsText_hour(text.c_str(), &value)) {
        return;
    }
    std::string digits;
    bool negative = false;
    for (char c : text) {
        if (c == '-') {
            negative = true;
        } else if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) {
            digits += c;
        }
    }
    std::string expected = digits.empty() ? "0" : (negative ? "-" : "") + digits;
    if (std::to_string(value) != expected) {
        Fail();
    }
}

void CheckTexts(const std::vector<std::string>& t) {
    const int32_t s = SettingsText_switch(t[0].c_str());
    if (s < -1 || s > 1) {
        Fail();
    }
    int32_t a = 0;
    int32_t b = 0;
    if ((SettingsText_number(t[1].c_str(), &a) == 1) != StrtolNumber(t[1], &b) || a != b) {
        Fail(); // kvtool's numbers read as before
    }
    CheckHour(t[2]);
    if (SettingsModel_timeZoneFromText(t[3].c_str()) != AtoiSaturated(t[3].c_str())) {
        Fail();
    }
    const char* key = nullptr;
    size_t keyLength = 0;
    int32_t on = -1;
    if (SettingsText_bandEdit(t[4].c_str(), &key, &keyLength, &on)) {
        if (keyLength == 0 || key != t[4].c_str() || t[4][keyLength] != '=' ||
            std::memchr(key, '=', keyLength) != nullptr || (on != 0 && on != 1)) {
            Fail();
        }
    }
}

bool SameModel(const SettingsModel& a, const SettingsModel& b) {
    if (a.layout != b.layout || a.bandCount != b.bandCount ||
        a.showFrequencyOffered != b.showFrequencyOffered || a.milesOffered != b.milesOffered ||
        a.timeZoneOffered != b.timeZoneOffered || a.brightStartOffered != b.brightStartOffered ||
        a.brightEndOffered != b.brightEndOffered) {
        return false;
    }
    for (int32_t i = 0; i < a.bandCount; ++i) {
        if (a.bands[i].enabled != b.bands[i].enabled) {
            return false;
        }
    }
    return (!a.showFrequencyOffered || a.showFrequency == b.showFrequency) &&
           (!a.milesOffered || a.miles == b.miles) &&
           (!a.timeZoneOffered || a.timeZone == b.timeZone) &&
           (!a.brightStartOffered || a.brightStart == b.brightStart) &&
           (!a.brightEndOffered || a.brightEnd == b.brightEnd);
}

// The edits kvtool config set and the dialog make with the typed values.
void CheckEdits(const ParamPage& page, int32_t layout, const std::vector<std::string>& t) {
    SettingsModel model;
    if (SettingsModel_decode(&page, layout, &model) != SETTINGS_OK) {
        return;
    }
    int32_t value = 0;
    const int32_t on = SettingsText_switch(t[0].c_str());
    if (SettingsText_number(t[1].c_str(), &value)) {
        SettingsModel_setBand(&model, value, on);
        SettingsModel_setBrightEnd(&model, value);
    }
    if (SettingsText_hour(t[2].c_str(), &value)) {
        SettingsModel_setBrightStart(&model, value);
    }
    SettingsModel_setTimeZone(&model, SettingsModel_timeZoneFromText(t[3].c_str()));
    const char* key = nullptr;
    size_t keyLength = 0;
    int32_t bandOn = 0;
    if (SettingsText_bandEdit(t[4].c_str(), &key, &keyLength, &bandOn)) {
        std::string name(key, keyLength);
        SettingsModel_setBand(&model, SettingsModel_findBand(&model, name.c_str()), bandOn);
    }
    SettingsModel_setShowFrequency(&model, on);
    SettingsModel_setMiles(&model, on);

    ParamPage edited = page;
    if (SettingsModel_encode(&model, &edited) != SETTINGS_OK) {
        Fail(); // every edit was checked when it was made
    }
    SettingsModel again;
    if (SettingsModel_decode(&edited, layout, &again) != SETTINGS_OK || !SameModel(model, again)) {
        Fail();
    }
    ParamPage twice = edited;
    if (SettingsModel_encode(&again, &twice) != SETTINGS_OK ||
        std::memcmp(&twice, &edited, sizeof twice) != 0) {
        Fail();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const int32_t layout = static_cast<int32_t>(data[0] % 8) - 1; // -1 .. 6
    ParamPage page;
    std::memset(&page, 0, sizeof page);
    size_t pageBytes = size - 1 < sizeof page ? size - 1 : sizeof page;
    std::memcpy(&page, data + 1, pageBytes);
    std::vector<std::string> texts(5);
    std::string rest(reinterpret_cast<const char*>(data + 1 + pageBytes), size - 1 - pageBytes);
    size_t at = 0;
    for (std::string& t : texts) {
        size_t end = rest.find('\n', at);
        t = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? rest.size() : end + 1;
        // The texts are C strings where they are read.
        t = t.substr(0, t.find('\0'));
    }
    CheckTexts(texts);
    CheckEdits(page, layout, texts);
    return 0;
}
