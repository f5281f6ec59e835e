/*
 * Checks the text report that KV_Machine_saveInfoText writes, and the helpers that make its texts.
 * The fixture tests put records into the simulated flash, let KV_Machine_readInfo fill the context
 * and then look at the written file, so the read has to come before Report(). The last test needs
 * no device: it fills a fresh context by hand and calls the helpers directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "sim/sim_preset.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

class InfoText : public SimFixture {
protected:
    // Writes the report to a file and reads it back, so tests compare the bytes on disk, GBK
    // characters included.
    std::string Report() {
        std::string path = dir_.file("report.txt");
        EXPECT_EQ(KV_Machine_saveInfoText(path.c_str(), context_), 1);
        return ReadWholeFile(path);
    }
};

TEST_F(InfoText, TheReportOfAProvisionedDevice) {
    ASSERT_EQ(SimDevice_applyPreset(sim_, "p502-l5"), 1);
    ASSERT_EQ(KV_Machine_readInfo(context_), 1);
    // The main setting version is a number of its own: this preset's settings page has layout 5,
    // and the report still says 3.
    EXPECT_EQ(Report(), "502:1\n"
                        "boot:1046\n"
                        "flash size:8388608\n"
                        "main setting version:3\n"
                        "broad name:RQN7\n"
                        "program version:318\n"
                        "client:Corvella/Tinhound\n"
                        "gps version:20240315;size:524288\n"
                        "voice version:20231102;size:262144\n"
                        "radar mute version:20240120;size:32768\n"
                        "update version:\xD3\xD0;size:16384\n" // 有
                        "server version:65536;size:65536\n");
}

TEST_F(InfoText, ADeviceWithoutMainSettingReportsZeroSizesAndTheErrorMark) {
    // In little-endian order the word is 0x65F40000, which is 1710489600 or 2024-03-15. The report
    // shows this date but size 0, because sizes are taken from the main setting and there is none.
    PutFlash(sim_, FIXED_GPS_ADDR, {0x00, 0x00, 0xF4, 0x65});
    ASSERT_EQ(KV_Machine_readInfo(context_), 1);
    EXPECT_EQ(Report(), "502:0\n"
                        "boot:1046\n"
                        "flash size:8388608\n"
                        "main setting version:0\n"
                        "broad name:\n"
                        "program version:0\n"
                        "client:\n"
                        "gps version:20240315;size:0\n"
                        "voice version:;size:0\n"
                        "radar mute version:;size:0\n"
                        "update version:\xB4\xED;size:0\n" // 错
                        "server version:0;size:0\n");
}

TEST_F(InfoText, AVoiceStampOfYearZeroLeavesTheVersionEmptyButShowsTheSize) {
    MainSetting m = TaggedMainSetting("VZ01");
    StoreLe32(m.voiceAddr, 0x40000);
    StoreLe32(m.voiceSize, 0x2000);
    PutMainSettingPage(sim_, MAIN_SETTING_ADDR_16, m);
    ASSERT_EQ(KV_Machine_readInfo(context_), 1);
    // Set after the read, which would overwrite it, and before the report is written.
    context_->voiceStamp.year = 0;
    std::string report = Report();
    EXPECT_NE(report.find("\nvoice version:;size:8192\n"), std::string::npos) << report;
    // With a main setting but no update tool size the mark says none; without a main setting, as
    // in the test above, it is the error mark.
    EXPECT_NE(report.find("\nupdate version:\xCE\xDE;size:0\n"), std::string::npos); // 无
}

// A finding of the device-side fuzz target
// (fuzz/corpus/fuzz_device/regression_report_line_break_in_client.img): a
// client page with a line feed inside the name made the report thirteen
// lines. Control characters of the device's texts become blanks; GBK
// characters stay as they are.
TEST_F(InfoText, DeviceTextsStayOnTheirLines) {
    // Characters are replaced one for one: the line feed and the escape in this name of four bytes
    // turn into one blank each.
    MainSetting m = TaggedMainSetting("A\nB\x1b");
    PutMainSettingPage(sim_, MAIN_SETTING_ADDR_16, m);
    PutFlash(sim_, CLIENT_PAGE_ADDR_16,
             {'C', 'o', '\n', 'r', 0x1B, ']', '0', ';', 0x7F, '\r', 0xB2, 0xE2, 0x00});
    ASSERT_EQ(KV_Machine_readInfo(context_), 1);
    std::string report = Report();
    // Twelve line ends for twelve fields; a line feed let through from the device would add to
    // them.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 12) << report;
    EXPECT_NE(report.find("\nbroad name:A B \n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nclient:Co r ]0;  \xB2\xE2\n"), std::string::npos) << report;
    char text[] = "a\tb\x01\x7F\xB2\xE2";
    KV_Machine_blankControls(text);
    EXPECT_STREQ(text, "a b  \xB2\xE2");
    KV_Machine_blankControls(nullptr);
}

TEST(InfoTextPlain, BoardNameStopsAtANulAndFitsTheBuffer) {
    MachineContext* c = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    std::memcpy(c->mainSetting.boardId, "AB\0D", 4);
    char text[8];
    KV_Machine_boardName(c, text, sizeof(text));
    EXPECT_STREQ(text, "AB");
    // No NUL is copied this time, and the result must still be terminated. With a buffer of 3 that
    // leaves room for two letters.
    std::memcpy(c->mainSetting.boardId, "WXYZ", 4);
    KV_Machine_boardName(c, text, sizeof(text));
    EXPECT_STREQ(text, "WXYZ");
    KV_Machine_boardName(c, text, 3);
    EXPECT_STREQ(text, "WX");
    KV_Machine_boardName(nullptr, text, sizeof(text));
    EXPECT_STREQ(text, "");
    char tool[UPDATE_TOOL_TEXT_SIZE];
    // The mark for a present tool needs both the magic word and a size other than 0.
    StoreLe32(c->mainSetting.magic, PARAM_MAGIC);
    StoreLe32(c->mainSetting.updateToolSize, 1);
    KV_Machine_updateToolText(c, tool);
    EXPECT_STREQ(tool, "\xD3\xD0");
    EXPECT_EQ(KV_Machine_saveInfoText("/nonexistent-dir/report.txt", c), 0);
    KV_Machine_release(c);
}

} // namespace
