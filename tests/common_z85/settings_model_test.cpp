/*
 * Tests the settings model, the editable form of a parameter page. A page is decoded for a given
 * layout, setters change the model after checking that the option is offered and the value in
 * range, and encoding writes the result back into a page. Most tests build a page with
 * MakeParamPage, run that path and compare pages byte by byte, so a stray write shows up as an
 * offset. The last tests use the simulated device's context to check when the settings command is
 * allowed and which message a refusal gives.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/settings_model.h"
#include "core/le.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

SettingsModel Decoded(const ParamPage& page, int32_t layout) {
    SettingsModel m;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value;
    // after a failed decode the caller still goes on with the model.
    EXPECT_EQ(SettingsModel_decode(&page, layout, &m), SETTINGS_OK);
    return m;
}

std::vector<std::string> Labels(const SettingsModel& m) {
    std::vector<std::string> labels;
    for (int32_t i = 0; i < m.bandCount; ++i) {
        labels.push_back(m.bands[i].label);
    }
    return labels;
}

// Offsets where two pages differ.
std::vector<int> Diff(const ParamPage& a, const ParamPage& b) {
    std::vector<int> at;
    // Covers the checksum in bytes 0 to 3 too, so a changed checksum would be listed like any
    // other byte.
    for (int i = 0; i < 256; ++i) {
        if (a.bytes[i] != b.bytes[i]) {
            at.push_back(i);
        }
    }
    return at;
}

TEST(SettingsModel, TheFixedTableOfLayoutsOneAndTwo) {
    SettingsModel m = Decoded(MakeParamPage(1), 1);
    ASSERT_EQ(m.bandCount, 12);
    EXPECT_EQ(Labels(m).front(), "X频段(10.480~10.720)");
    EXPECT_EQ(Labels(m)[1], "KU频段(13.350~13.540)");
    EXPECT_EQ(Labels(m)[10], "KA5频段(35.950~36.300)");
    // The fixed table prints a range even for the laser band, as zeros; the described layouts
    // below leave it out.
    EXPECT_EQ(Labels(m).back(), "雷射频段(0.000~0.000)");
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(m.bands[i].enabled, 1);
    }
    EXPECT_EQ(m.showFrequencyOffered, 1);
    EXPECT_EQ(m.milesOffered, 0);
    EXPECT_EQ(m.timeZone, 8);
    EXPECT_EQ(m.brightStart, 7);
    EXPECT_EQ(m.brightEnd, 19);
    EXPECT_EQ(SettingsModel_findBand(&m, "KA3"), 8);
    EXPECT_EQ(SettingsModel_findBand(&m, "laser"), 11);
}

TEST(SettingsModel, DescribedBandsAreNumberedWithinTheirType) {
    // The counts are for X, Ku, K, Ka, laser and Mtr in this order. Bands follow one another in
    // the model in the same order, so the four K bands take indexes 2 to 5.
    ParamPage page = MakeParamPage(3, {1, 1, 4, 3, 1, 0});
    // Range entries are four bytes, low value first, and are placed by the band's index in the
    // whole list, not within its type: K2 is index 3, so its entry is at 174 + 12 = 186.
    StoreLe16(page.bytes + 174 + 4 * 3, 1); // K2: a low value below 2 has no range
    SettingsModel m = Decoded(page, 3);
    const std::vector<std::string> want = {
        "X频段",
        "Ku频段",
        "K1频段(20.200~20.250)",
        "K2频段",
        "K3频段(20.400~20.450)",
        "K4频段(20.500~20.550)",
        "Ka1频段(20.600~20.650)",
        "Ka2频段(20.700~20.750)",
        "Ka3频段(20.800~20.850)",
        "雷射频段",
    };
    EXPECT_EQ(Labels(m), want);
    // Index 5 is the fourth K band, after X, Ku and K1 to K3; the key carries the same number as
    // the label.
    EXPECT_STREQ(m.bands[5].key, "k4");
    EXPECT_STREQ(m.bands[9].key, "laser");
    EXPECT_EQ(m.milesOffered, 1);

    SettingsModel mtr = Decoded(MakeParamPage(5, {1, 0, 0, 0, 0, 1}), 5);
    EXPECT_EQ(Labels(mtr), (std::vector<std::string>{"X频段", "Mtr频段"}));
    // An Mtr count of 1 adds the band, but 2 adds none, which leaves X alone.
    SettingsModel noMtr = Decoded(MakeParamPage(5, {1, 0, 0, 0, 0, 2}), 5);
    EXPECT_EQ(noMtr.bandCount, 1);
}

TEST(SettingsModel, APageCountingMoreBandsThanItHoldsIsRefused) {
    // 10 + 10 + 3 = 23 bands are refused, while the 22 below are accepted.
    ParamPage page = MakeParamPage(4, {10, 10, 3, 0, 0, 0});
    SettingsModel m;
    EXPECT_EQ(SettingsModel_decode(&page, 4, &m), SETTINGS_TOO_MANY_BANDS);
    // The model was never initialised, so the decoder itself has to set the count to 0 when it
    // refuses; loops over the bands then do nothing.
    EXPECT_EQ(m.bandCount, 0);
    page = MakeParamPage(4, {10, 10, 2, 0, 0, 0});
    EXPECT_EQ(SettingsModel_decode(&page, 4, &m), SETTINGS_OK);
    EXPECT_EQ(m.bandCount, 22);
    // With the table at 174, entry 19 fills bytes 250 to 253, and a further one would run past the
    // 256 bytes of the page.
    EXPECT_EQ(m.bands[21].hasRange, 0); // no range entry past the twentieth band
    EXPECT_EQ(SettingsModel_decode(&page, 0, &m), SETTINGS_NO_LAYOUT);
    EXPECT_EQ(SettingsModel_decode(&page, 6, &m), SETTINGS_NO_LAYOUT);
}

TEST(SettingsModel, TheFrequencyOptionIsOfferedOnlyWhenTheDeviceSaysSo) {
    const struct {
        uint8_t flags;
        int8_t radarState;
        std::vector<uint8_t> counts;
        int32_t offered;
    } cases[] = {
        {0xC0, 1, {1, 0, 0, 0, 0, 0}, 1}, {0x40, 1, {1, 0, 0, 0, 0, 0}, 0},
        {0xC0, 0, {1, 0, 0, 0, 0, 0}, 0}, {0xC0, -1, {1, 0, 0, 0, 0, 0}, 1},
        {0xC0, 1, {0, 0, 0, 0, 0, 0}, 0},
    };
    // Three things must hold together: bit 0x80 of the flags, a radar state other than 0, and a
    // page that has bands. A state of -1 counts as nonzero, so it still offers the option.
    for (const auto& c : cases) {
        ParamPage page = MakeParamPage(4, c.counts);
        page.bytes[PARAM_FLAGS] = c.flags;
        page.bytes[PARAM_RADAR_STATE] = static_cast<uint8_t>(c.radarState);
        SettingsModel m = Decoded(page, 4);
        EXPECT_EQ(m.showFrequencyOffered, c.offered) << int(c.flags) << " " << int(c.radarState);
        // The setter follows the same decision, so an option that is not offered can't be changed
        // through it either.
        EXPECT_EQ(SettingsModel_setShowFrequency(&m, 0),
                  c.offered ? SETTINGS_OK : SETTINGS_NOT_OFFERED);
    }
}

TEST(SettingsModel, EncodingWithoutEditsChangesNothing) {
    for (int32_t layout = 1; layout <= 5; ++layout) {
        ParamPage page = MakeParamPage(layout, {2, 1, 4, 3, 1, 1});
        // This overwrites the tags of layouts 4 and 5 and leaves the checksum stale. Decoding
        // works all the same: it trusts the layout passed in and doesn't detect it.
        for (int i = 53; i < 170; ++i) {
            page.bytes[i] = static_cast<uint8_t>(i); // GPRS texts and unused bytes
        }
        if (layout <= 2) {
            // Bit 0x40 is the one left clear, so all its neighbours are set and any of them lost
            // in encoding would show.
            page.bytes[PARAM_L12_FLAGS] = 0xBF; // every bit but the one edited
        } else {
            page.bytes[PARAM_UNITS] = 0x5A;
        }
        ParamPage copy = page;
        SettingsModel m;
        ASSERT_EQ(SettingsModel_decode(&page, layout, &m), SETTINGS_OK);
        ASSERT_EQ(SettingsModel_encode(&m, &copy), SETTINGS_OK);
        EXPECT_EQ(Diff(page, copy), std::vector<int>{}) << layout;
    }
}

TEST(SettingsModel, EachEditTouchesOnlyItsOwnBitsAndBytes) {
    const struct {
        int32_t layout;
        const char* what;
        int32_t (*edit)(SettingsModel*);
        std::vector<int> changed;
    } cases[] = {
        {5, "band", [](SettingsModel* m) { return SettingsModel_setBand(m, 2, 0); }, {26}},
        {5,
         "show frequency",
         [](SettingsModel* m) { return SettingsModel_setShowFrequency(m, 0); },
         {16}},
        {5, "time zone", [](SettingsModel* m) { return SettingsModel_setTimeZone(m, -12); }, {18}},
        {4,
         "bright start",
         [](SettingsModel* m) { return SettingsModel_setBrightStart(m, 9); },
         {50}},
        {4, "bright end", [](SettingsModel* m) { return SettingsModel_setBrightEnd(m, 22); }, {51}},
        {3, "miles", [](SettingsModel* m) { return SettingsModel_setMiles(m, 1); }, {17}},
        {2, "band", [](SettingsModel* m) { return SettingsModel_setBand(m, 11, 0); }, {22}},
        {1,
         "show frequency",
         [](SettingsModel* m) { return SettingsModel_setShowFrequency(m, 0); },
         {8}},
        {1, "time zone", [](SettingsModel* m) { return SettingsModel_setTimeZone(m, -3); }, {10}},
        {2, "bright end", [](SettingsModel* m) { return SettingsModel_setBrightEnd(m, 15); }, {25}},
    };
    // None of the lists names bytes 0 to 3: encoding leaves the checksum as it was, so a caller
    // has to seal the page afterwards with ParamPage_seal.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + " " + c.what);
        ParamPage page = MakeParamPage(c.layout);
        int flagsAt = c.layout <= 2 ? int(PARAM_L12_FLAGS) : int(PARAM_FLAGS);
        // The twelve-hour bit is no part of these edits. It is set beforehand so that the last
        // check can tell whether rewriting the flags byte lost it.
        page.bytes[flagsAt] |= PARAM_FLAG_TWELVE_HOUR;
        if (c.layout >= 3) {
            page.bytes[PARAM_UNITS] = 0x01;
        }
        if (c.layout == 5) {
            page.bytes[PARAM_TIME_ZONE] = 0xA8;
        }
        // Encoding changes an existing page instead of building one, so it starts from a copy and
        // the difference is exactly what the edit wrote.
        ParamPage edited = page;
        SettingsModel m = Decoded(page, c.layout);
        ASSERT_EQ(c.edit(&m), SETTINGS_OK);
        ASSERT_EQ(SettingsModel_encode(&m, &edited), SETTINGS_OK);
        EXPECT_EQ(Diff(page, edited), c.changed);
        EXPECT_NE(edited.bytes[flagsAt] & PARAM_FLAG_TWELVE_HOUR, 0);
    }
}

TEST(SettingsModel, LayoutFiveTimeZoneMinusTwelveIs10100WithTheUpperBitsKept) {
    ParamPage page = MakeParamPage(5);
    page.bytes[PARAM_TIME_ZONE] = 0xE8; // 111 01000: +8
    SettingsModel m = Decoded(page, 5);
    EXPECT_EQ(m.timeZone, 8);
    ASSERT_EQ(SettingsModel_setTimeZone(&m, SettingsModel_timeZoneFromText("-12")), SETTINGS_OK);
    ASSERT_EQ(SettingsModel_encode(&m, &page), SETTINGS_OK);
    // -12 is 10100 in five bits, or 0x14; with the upper three bits 111 kept, the byte goes from
    // 0xE8 to 0xF4.
    EXPECT_EQ(page.bytes[PARAM_TIME_ZONE], 0xE0 | 0x14);
    EXPECT_EQ(Decoded(page, 5).timeZone, -12);
}

TEST(SettingsModel, OptionsThatAreNotOfferedKeepWhatThePageHolds) {
    ParamPage page = MakeParamPage(1);
    // 20 is above the highest zone, 13, and 0xFF is no hour from 3 to 10. A stored value out of
    // range makes the option not offered, instead of being corrected.
    page.bytes[PARAM_L12_TIME_ZONE] = 20;
    page.bytes[PARAM_L12_BRIGHT_START] = 0xFF;
    SettingsModel m = Decoded(page, 1);
    EXPECT_EQ(m.timeZoneOffered, 0);
    EXPECT_EQ(m.brightStartOffered, 0);
    EXPECT_EQ(SettingsModel_setTimeZone(&m, 3), SETTINGS_NOT_OFFERED);
    EXPECT_EQ(SettingsModel_setBrightStart(&m, 5), SETTINGS_NOT_OFFERED);
    m.timeZone = 3; // set behind the model's back: still not written
    ParamPage edited = page;
    ASSERT_EQ(SettingsModel_encode(&m, &edited), SETTINGS_OK);
    EXPECT_EQ(edited.bytes[PARAM_L12_TIME_ZONE], 20);
    EXPECT_EQ(edited.bytes[PARAM_L12_BRIGHT_START], 0xFF);

    SettingsModel four = Decoded(MakeParamPage(4), 4);
    EXPECT_EQ(four.milesOffered, 0);
    EXPECT_EQ(SettingsModel_setMiles(&four, 1), SETTINGS_NOT_OFFERED);
}

TEST(SettingsModel, EditsOutsideTheirRangesAreRefused) {
    SettingsModel m = Decoded(MakeParamPage(3), 3);
    SettingsModel before = m;
    // The accepted ranges, both ends included, are -12 to 13 for the zone, 3 to 10 for the bright
    // start and 15 to 23 for the bright end. Each is tried one step outside here and at its ends
    // below.
    EXPECT_EQ(SettingsModel_setTimeZone(&m, -13), SETTINGS_OUT_OF_RANGE);
    EXPECT_EQ(SettingsModel_setTimeZone(&m, 14), SETTINGS_OUT_OF_RANGE);
    EXPECT_EQ(SettingsModel_setBrightStart(&m, 2), SETTINGS_OUT_OF_RANGE);
    EXPECT_EQ(SettingsModel_setBrightStart(&m, 11), SETTINGS_OUT_OF_RANGE);
    EXPECT_EQ(SettingsModel_setBrightEnd(&m, 14), SETTINGS_OUT_OF_RANGE);
    EXPECT_EQ(SettingsModel_setBrightEnd(&m, 24), SETTINGS_OUT_OF_RANGE);
    EXPECT_EQ(SettingsModel_setBand(&m, 10, 1), SETTINGS_NO_SUCH_BAND);
    EXPECT_EQ(SettingsModel_setBand(&m, -1, 1), SETTINGS_NO_SUCH_BAND);
    // A refused edit leaves the whole model as it was, so a caller may go on using it.
    EXPECT_EQ(std::memcmp(&m, &before, sizeof(m)), 0);
    for (int32_t ok : {-12, 0, 13}) {
        EXPECT_EQ(SettingsModel_setTimeZone(&m, ok), SETTINGS_OK);
    }
    EXPECT_EQ(SettingsModel_setBrightStart(&m, 3), SETTINGS_OK);
    EXPECT_EQ(SettingsModel_setBrightStart(&m, 10), SETTINGS_OK);
    EXPECT_EQ(SettingsModel_setBrightEnd(&m, 15), SETTINGS_OK);
    EXPECT_EQ(SettingsModel_setBrightEnd(&m, 23), SETTINGS_OK);

    ParamPage page = MakeParamPage(3);
    ParamPage copy = page;
    m.timeZone = 40; // a model filled by hand is checked again
    EXPECT_EQ(SettingsModel_encode(&m, &copy), SETTINGS_OUT_OF_RANGE);
    // The check comes before the first write, so a refused model leaves no half-changed page.
    EXPECT_EQ(Diff(page, copy), std::vector<int>{});
}

TEST(SettingsModel, TypedTimeZonesAreReadAsTheDialogReadsThem) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"-12", -12},
                 {"  +5x", 5},
                 {"\t\r\n7", 7},
                 {"abc", 0},
                 {"", 0},
                 {"-", 0},
                 {"13", 13},
                 {" - 3", 0},
                 {"99999999999", INT_MAX},
                 {"-99999999999", -INT_MAX}};
    // Leading blanks are skipped, then one sign and the digits up to the first other character: "
    // +5x" gives 5, but " - 3" gives 0, as a blank follows the sign. Too many digits stop at
    // INT_MAX or its negative. Text without a number gives 0, which can't be told from a typed 0.
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsModel_timeZoneFromText(c.text), c.value) << c.text;
    }
    EXPECT_EQ(SettingsModel_timeZoneFromText(nullptr), 0);
}

// Takes the linked context from the fixture; the tests then set its fields by hand, without
// reading the device.
class SettingsCheck : public SimFixture {};

TEST_F(SettingsCheck, TheRefusalsOfTheSettingsCommand) {
    const struct {
        int32_t layout;
        uint32_t minToolVersion;
        int8_t radarState;
        int32_t check;
    } cases[] = {
        {-1, 0, 0, SETTINGS_REFUSED_NO_LAYOUT},
        {5, 425, 1, SETTINGS_ALLOWED},
        {5, 426, 1, SETTINGS_REFUSED_TOOL_TOO_OLD},
        {3, 0, -1, SETTINGS_CONFIRM_RADAR_DEFAULTS},
        {4, 0, 0, SETTINGS_ALLOWED},
        {2, 0, -1, SETTINGS_ALLOWED}, // byte 52 is no radar state before layout 3
        {1, 0xFFFFFFFF, 0, SETTINGS_REFUSED_TOOL_TOO_OLD},
    };
    // A minimum tool version of 425 passes and 426 does not. The comparison is unsigned: read as
    // signed, 0xFFFFFFFF would be -1 and pass. A radar state of -1 asks for confirmation in layout
    // 3 but is ignored in layout 2.
    for (const auto& c : cases) {
        context_->paramVersion = c.layout;
        StoreLe32(context_->mainSetting.minToolVersion, c.minToolVersion);
        context_->paramPage.bytes[PARAM_RADAR_STATE] = static_cast<uint8_t>(c.radarState);
        EXPECT_EQ(SettingsModel_checkCommand(context_), c.check) << c.layout;
    }
    EXPECT_EQ(SettingsModel_checkCommand(nullptr), SETTINGS_REFUSED_NOT_CONNECTED);
    MachineContext* unlinked = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    // With a valid layout set, the missing link is the only reason left to refuse. The fixture
    // doesn't know this context, so the test releases it.
    unlinked->paramVersion = 5;
    EXPECT_EQ(SettingsModel_checkCommand(unlinked), SETTINGS_REFUSED_NOT_CONNECTED);
    KV_Machine_release(unlinked);
}

TEST_F(SettingsCheck, Messages) {
    // Four characters and no closing NUL: the message has to take the board by its length.
    std::memcpy(context_->mainSetting.boardId, "RQN7", 4);
    char text[256];
    SettingsModel_refusalText(SETTINGS_REFUSED_NO_LAYOUT, context_, text, sizeof(text));
    EXPECT_STREQ(text, "请启动一次机器以初始化参数！ P[RQN7]");
    SettingsModel_refusalText(SETTINGS_REFUSED_NOT_CONNECTED, context_, text, sizeof(text));
    EXPECT_STREQ(text, "   未连接硬件！");
    SettingsModel_refusalText(SETTINGS_REFUSED_TOOL_TOO_OLD, context_, text, sizeof(text));
    EXPECT_STREQ(text, "需要更新的更新工具，请重新下载！！");
    SettingsModel_refusalText(SETTINGS_ALLOWED, context_, text, sizeof(text));
    EXPECT_STREQ(text, "");
    // These characters take three bytes each in UTF-8. Eight bytes less the NUL leave seven,
    // enough for two characters (6 bytes) but not for a third.
    SettingsModel_refusalText(SETTINGS_REFUSED_TOOL_TOO_OLD, context_, text, 8);
    EXPECT_STREQ(text, "需要"); // cut between characters, never inside one
}

} // namespace
