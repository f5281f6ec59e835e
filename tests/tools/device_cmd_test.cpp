// kvtool info, report and config, run as the real program against a
// simulated device on a thread of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_z85/kv_protocol.h"
#include "common_z85/param_page.h"
#include "core/le.h"
#include "sim/sim_device.h"
#include "sim/sim_preset.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test starts a simulated device from a preset, runs kvtool against its socket, then checks
// the result from behind: the flash is read directly and the commands come from the recorded
// traffic, so the tool's own output is not the only witness.
class DeviceCommand : public ::testing::Test {
protected:
    // sim_ is still null in a test that never calls Start, so SimDevice_stop has to take null. The
    // device stops here, before dir_ removes the folder with its socket.
    void TearDown() override { SimDevice_stop(sim_); }

    void Start(const char* preset) {
        // A test may call Start again for another preset. The old device has to go first, because
        // both use the same socket path.
        SimDevice_stop(sim_);
        // config holds only a pointer into this string, so it must live until SimDevice_start
        // returns.
        std::string socket = dir_.file("dev.sock");
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.socketPath = socket.c_str();
        config.preset = preset;
        // Codes() and Writes() read this record.
        config.recordTraffic = 1;
        int32_t error = 0;
        sim_ = SimDevice_start(&config, &error);
        ASSERT_NE(sim_, nullptr) << SimDevice_errorText(error);
    }

    std::string Device() const { return "--device sim:" + dir_.file("dev.sock"); }

    ToolRun Kvtool(const std::string& args) {
        std::string errFile = dir_.file("stderr.txt");
        return RunShellCommand(std::string(KVTOOL_PATH) + " " + args, errFile);
    }

    std::vector<uint8_t> Flash(uint32_t address, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        // ASSERT works only in a function returning void, so a failed read is noted with EXPECT
        // and the vector is returned all the same.
        EXPECT_EQ(SimDevice_readFlash(sim_, address, bytes.data(), length), 1);
        return bytes;
    }

    // Command codes the device saw.
    std::vector<uint8_t> Codes() {
        std::vector<uint8_t> codes;
        SimReport r;
        // The report index runs up until SimDevice_report returns 0.
        for (uint32_t i = 0; SimDevice_report(sim_, i, &r); ++i) {
            CommandBlock b;
            // The command block starts after the report's first byte. Copying it out avoids a
            // misaligned read. Reports from the device, and those that do not hold a valid block,
            // are left out below.
            std::memcpy(&b, r.bytes + 1, sizeof(b));
            if (r.direction == SIM_FROM_HOST && CommandBlock_isValid(&b)) {
                codes.push_back(b.code);
            }
        }
        return codes;
    }

    int Writes() {
        int n = 0;
        for (uint8_t c : Codes()) {
            n += c == CMD_WRITE;
        }
        return n;
    }

    // Changes a byte of the ParamPage of the upper home and seals it again.
    void PatchParam(int32_t layout, uint32_t offset, uint8_t value) {
        // The offset counts from the start of the page, whose first four bytes hold the checksum.
        // The sum covers the bytes from 4 on, for a length that depends on the layout, so `layout`
        // must match the preset. It is taken after the change, or the page would not check out.
        std::vector<uint8_t> page = Flash(PARAM_PAGE_ADDR_502, 256);
        page[offset] = value;
        StoreLe32(page.data(), ByteSum(page.data() + 4, ParamPage_checksumLength(layout)));
        ASSERT_EQ(SimDevice_writeFlash(sim_, PARAM_PAGE_ADDR_502, page.data(), 256), 1);
    }

    void PatchMinToolVersion(uint32_t version) {
        std::vector<uint8_t> page = Flash(MAIN_SETTING_ADDR_502, 256);
        // The 4 steps over the checksum, and 13 is the version's place within the settings record,
        // so the field starts at byte 17 of the page.
        StoreLe32(page.data() + 4 + 13, version);
        StoreLe32(page.data(), ByteSum(page.data() + 4, MAIN_SETTING_SIZE));
        ASSERT_EQ(SimDevice_writeFlash(sim_, MAIN_SETTING_ADDR_502, page.data(), 256), 1);
    }

    TempDir dir_;
    SimDevice* sim_ = nullptr;
};

// Each expected line is searched for on its own, so their order is not checked. The voice entry
// stops before its address, which leaves that part open. The JSON form is then read from the same
// device.
TEST_F(DeviceCommand, InfoShowsWhatTheFlashHolds) {
    Start("p502-l5");
    ToolRun r = Kvtool("info " + Device());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"boot version      1046\n", "settings at       0x1E000 (502)\n",
          "board             RQN7\n", "program version   318\n", "settings layout   5\n",
          "client            Corvella/Tinhound (id 1)\n",
          "extension         present (GPRS values not shown)\n",
          "  gps             20240315  size 524288 at 0x71000\n",
          "  voice           20231102  size 262144", "update tool       有, size 16384\n",
          "server area       size 65536 at 0x101000\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }

    r = Kvtool("info --json " + Device());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["board"], "RQN7");
    EXPECT_EQ(j["layout502"], 1);
    EXPECT_EQ(j["paramLayout"], 5);
    EXPECT_EQ(j["client"]["id"], 1);
    EXPECT_EQ(j["data"]["gps"]["version"], "20240315");
    EXPECT_EQ(j["data"]["oled"]["version"], "20230808");
    EXPECT_EQ(j["extSetting"]["present"], true);
    EXPECT_EQ(j["updateTool"]["state"], "有");
}

TEST_F(DeviceCommand, ReportWritesTheTwelveLines) {
    Start("p16-l3");
    std::string file = dir_.file("report.txt");
    ToolRun r = Kvtool("report " + file + " " + Device());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole file is compared, so the order and the line ends count too. The state of the
    // update tool is two raw bytes here that are not valid UTF-8, unlike the text that info
    // prints.
    EXPECT_EQ(ReadWholeFile(file), "502:0\n"
                                   "boot:1046\n"
                                   "flash size:8388608\n"
                                   "main setting version:3\n"
                                   "broad name:KQ21\n"
                                   "program version:240\n"
                                   "client:Corvella/Tinhound\n"
                                   "gps version:20240315;size:524288\n"
                                   "voice version:20231102;size:262144\n"
                                   "radar mute version:20240120;size:32768\n"
                                   "update version:\xD3\xD0;size:16384\n"
                                   "server version:65536;size:65536\n");
    // The parent folders do not exist, so the file cannot be opened. That is a failure of the run
    // (1), not a usage error (2).
    r = Kvtool("report " + dir_.file("no/such/dir/r.txt") + " " + Device());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

TEST_F(DeviceCommand, NoPasswordIsEverShown) {
    Start("p502-l3");
    std::vector<std::string> runs = {"info",
                                     "info --json",
                                     "config show",
                                     "config show --json",
                                     "report " + dir_.file("r.txt"),
                                     "config set -v --miles on"};
    for (const std::string& args : runs) {
        ToolRun r = Kvtool(args + " " + Device());
        EXPECT_EQ(r.exitCode, 0) << args << ": " << r.err;
        // r.txt reads as "" until the report run has written it, and is searched again after each
        // later run. Errors and the verbose output of config set are covered as well.
        std::string all = r.out + r.err + ReadWholeFile(dir_.file("r.txt"));
        EXPECT_EQ(all.find("secret"), std::string::npos) << args;
    }
}

TEST_F(DeviceCommand, ConfigShowListsBandsAndOptions) {
    Start("p502-l3");
    ToolRun r = Kvtool("config show " + Device());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"settings layout   3\n", "   0  x      on   X频段\n", "   1  ku     off  Ku频段\n",
          "   2  k1     on   K1频段(24.000~24.050)\n", "   9  laser  on   雷射频段\n",
          "show frequency    on\n", "miles             off\n", "time zone         8\n",
          "bright start      6 (3~10)\n", "bright end        18 (15~23)\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // This layout has ten bands, numbered 0 to 9, so a row 10 must not appear. The JSON list below
    // has the same ten.
    EXPECT_EQ(r.out.find("  10  "), std::string::npos);
    r = Kvtool("config show --json " + Device());
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["bands"].size(), 10u);
    EXPECT_EQ(j["miles"], false);
    EXPECT_EQ(j["needsConfirmation"], false);
}

TEST_F(DeviceCommand, ConfigSetWritesRereadsAndFinishes) {
    Start("p502-l5");
    // Three pages from the main settings on, kept to show later that setting parameters leaves
    // them alone. The parameter page itself lies outside this range.
    std::vector<uint8_t> pages = Flash(MAIN_SETTING_ADDR_502, 768);
    // A band can be given by name or by number: ku is band 1, so the two options change
    // neighbouring bytes of the band table.
    ToolRun r =
        Kvtool("config set --band ku=on --band 2=off --time-zone -12 --bright-end 20 " + Device());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "配置成功！\n");
    std::vector<uint8_t> page = Flash(PARAM_PAGE_ADDR_502, 256);
    EXPECT_EQ(page[PARAM_BANDS + 1], 1);
    EXPECT_EQ(page[PARAM_BANDS + 2], 0);
    // The time zone sits in the low five bits as two's complement: -12 is 32 - 12 = 20, or 0x14.
    // With the kept upper bits 0xA0 the byte becomes 0xB4.
    EXPECT_EQ(page[PARAM_TIME_ZONE], 0xA0 | 0x14); // bits 5..7 of the preset kept
    EXPECT_EQ(page[PARAM_BRIGHT_END], 20);
    // In layout 5 the checksum covers 111 bytes after the checksum field.
    EXPECT_EQ(LoadLe32(page.data()), ByteSum(page.data() + 4, 111));
    EXPECT_EQ(Flash(MAIN_SETTING_ADDR_502, 768), pages);
    std::vector<uint8_t> codes = Codes();
    ASSERT_FALSE(codes.empty());
    // The finishing command must come last, after the writes and the reading back.
    EXPECT_EQ(codes.back(), CMD_FINISH);
    // Four changed values still take just two write commands.
    EXPECT_EQ(Writes(), 2);

    // A second run reads the values back from the device, which also shows that -12 survives the
    // five-bit form with its sign.
    r = Kvtool("config show --json " + Device());
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["timeZone"], -12);
    EXPECT_EQ(j["bands"][2]["on"], false);
}

TEST_F(DeviceCommand, BadValuesAreRefusedBeforeAnythingIsWritten) {
    Start("p502-l5");
    // The first 256 KiB take in the settings at 0x1E000, so a stray change there would show in the
    // comparison at the end.
    std::vector<uint8_t> before = Flash(0, 0x40000);
    // The brightness values lie just outside the ranges 3~10 and 15~23. The miles option is
    // refused for this layout 5 preset, though layout 3 takes it. The empty case asks for no
    // change at all, which is a usage error too.
    const char* cases[] = {
        "--time-zone 14",
        "--time-zone abc",
        "--time-zone 3.5",
        "--bright-start 2",
        "--bright-start 11",
        "--bright-end 24",
        "--bright-end 14",
        "--miles on",
        "--band nope=on",
        "--band x=maybe",
        "--band 99=on",
        "--band =on",
        "--show-frequency sometimes",
        "",
    };
    for (const char* args : cases) {
        ToolRun r = Kvtool(std::string("config set ") + args + " " + Device());
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_NE(r.err.find("kvtool config set: "), std::string::npos) << r.err;
        // Exactly one line end means one short message, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Flash(0, 0x40000), before);
}

TEST_F(DeviceCommand, TheRefusalsOfTheSettingsCommand) {
    Start("blank");
    ToolRun r = Kvtool("config set --time-zone 1 " + Device());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("请启动一次机器以初始化参数！ P[]"), std::string::npos) << r.err;
    r = Kvtool("config show " + Device());
    EXPECT_EQ(r.exitCode, 1);

    // The blank device is replaced by one with valid settings, so the next refusal can come only
    // from the version check.
    Start("p502-l5");
    // The two versions mark the border: a minimum of 426 is refused before any write, while 425 is
    // accepted, so the minimum may equal the tool's own version.
    PatchMinToolVersion(426);
    r = Kvtool("config set --time-zone 1 " + Device());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("需要更新的更新工具，请重新下载！！"), std::string::npos) << r.err;
    EXPECT_EQ(Writes(), 0);
    PatchMinToolVersion(425);
    r = Kvtool("config set --time-zone 1 " + Device());
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(DeviceCommand, RadarDefaultsNeedAConfirmation) {
    Start("p502-l3");
    // Layout 3 matches the preset, so the page stays validly sealed and only the radar state
    // differs. The same change is then tried without and with --yes: the first must write nothing,
    // the second must go through.
    PatchParam(3, PARAM_RADAR_STATE, 0xFF);
    ToolRun r = Kvtool("config set --bright-start 4 " + Device());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("未正确连接一次雷达"), std::string::npos) << r.err;
    EXPECT_EQ(Writes(), 0);
    r = Kvtool("config set --bright-start 4 --yes " + Device());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One byte is enough here: the field's offset is added to the page's address in flash.
    EXPECT_EQ(Flash(PARAM_PAGE_ADDR_502 + PARAM_BRIGHT_START, 1)[0], 4);
}

// No device is started here. Leaving out --device and naming a socket where nothing listens both
// end with code 3, for reading and for setting alike.
TEST_F(DeviceCommand, ADeviceMustBeNamedAndReachable) {
    ToolRun r = Kvtool("info");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("--device"), std::string::npos) << r.err;
    r = Kvtool("info --device sim:" + dir_.file("nothing.sock"));
    EXPECT_EQ(r.exitCode, 3);
    r = Kvtool("config set --time-zone 1 --device sim:" + dir_.file("nothing.sock"));
    EXPECT_EQ(r.exitCode, 3);
}

} // namespace
