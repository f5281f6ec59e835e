// kvtool on the real device stack: hidapi's hidraw backend, libudev's
// enumeration and the lock on the node, against an emulated device with a
// simulated one behind its node; each result next to the same command over
// the simulator's socket.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_z85/device_lock.h"
#include "common_z85/kv_protocol.h"
#include "package/package_writer.h"
#include "tests/real_stack/real_stack_fixture.h"
#include "tests/session/workflow_fixture.h"
#include "tests/support/child_process.h"

namespace {

// A package that moves few reports (each emulated transfer is a round trip
// to the test bed): boot, program, voice 1, radar mute, update tool and GPS 1
// of a few KiB.
PackageRecipe SmallPackage() {
    PackageRecipe recipe = FullPackage();
    for (int section : {PACKAGE_SECTION_GPS1, PACKAGE_SECTION_VOICE1}) {
        std::vector<uint8_t> bytes = TestBytes(8192, 40 + section);
        SetPlainBuildTime(section, &bytes, kPackageTime);
        recipe.sections[section] = bytes;
    }
    return recipe;
}

class KvtoolRealStack : public RealStackTest {
protected:
    struct Run {
        int exitCode;
        std::string out;
        std::string err;
        std::string last;
    };

    Run Kvtool(const std::vector<std::string>& args, uint32_t timeoutMs = 30000) {
        ChildProcess tool(
            KVTOOL_PATH, args,
            {"TMPDIR=" + dir_.path(), "KV_HID_TIMEOUT_MS=" + std::to_string(timeoutMs)},
            dir_.file("kvtool.err"));
        int code = tool.Wait();
        return {code, tool.out, tool.err, tool.LastLine()};
    }

    std::string PackageFile() {
        std::string path = dir_.file("small.dkv");
        std::string error;
        EXPECT_EQ(WritePackageFile(SmallPackage(), path.c_str(), &error), 1) << error;
        return path;
    }

    // The flash a command leaves over the simulator's socket, on a fresh
    // device with the same preset.
    std::vector<uint8_t> OverTheSocket(const std::vector<std::string>& command) {
        const std::string name = "socket" + std::to_string(sims_.size()) + ".sock";
        SimDevice* sim = StartSim(name);
        std::vector<std::string> args = command;
        args.insert(args.begin() + (command[0] == "config" ? 2 : 1),
                    {"--device", "sim:" + SimSocket(name)});
        Run r = Kvtool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Flash(sim);
    }
};

TEST_F(KvtoolRealStack, DevicesInfoReportAndSettingsThroughHidraw) {
    SimDevice* sim = StartSim();
    Plug();
    Run devices = Kvtool({"devices"});
    ASSERT_EQ(devices.exitCode, 0) << devices.err;
    EXPECT_NE(devices.out.find("/dev/hidraw0"), std::string::npos) << devices.out;
    EXPECT_NE(devices.out.find("hidapi  answers (boot version 1046)"), std::string::npos)
        << devices.out;
    devices = Kvtool({"devices", "--json"});
    nlohmann::json list = nlohmann::json::parse(devices.out);
    ASSERT_EQ(list.size(), 1u) << devices.out;
    EXPECT_EQ(list[0]["path"], "/dev/hidraw0");
    EXPECT_EQ(list[0]["backend"], "hidapi");
    EXPECT_EQ(list[0]["access"], "ok");
    EXPECT_EQ(list[0]["bootVersion"], 1046);

    Run info = Kvtool({"info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    for (const char* line : {"boot version      1046\n", "board             RQN7\n",
                             "client            Corvella/Tinhound (id 1)\n",
                             "  gps             20240315  size 524288 at 0x71000\n"}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
    }

    // The report as over the socket.
    Run report = Kvtool({"report", dir_.file("hidraw.txt")});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    OverTheSocket({"report", dir_.file("socket.txt")});
    EXPECT_EQ(ReadWholeFile(dir_.file("hidraw.txt")), ReadWholeFile(dir_.file("socket.txt")));
    EXPECT_EQ(ReadWholeFile(dir_.file("hidraw.txt")).substr(0, 22), "502:1\nboot:1046\nflash ");

    // A settings write leaves the flash as over the socket.
    const std::vector<std::string> settings = {
        "config", "set", "--time-zone", "3", "--bright-start", "7", "--band", "k1=off", "--yes"};
    Run config = Kvtool(settings);
    ASSERT_EQ(config.exitCode, 0) << config.err;
    EXPECT_TRUE(Flash(sim) == OverTheSocket(settings));
}

TEST_F(KvtoolRealStack, UpdateWithVerifyLeavesTheFlashAsOverTheSocket) {
    SimDevice* sim = StartSim();
    Plug();
    const std::string file = PackageFile();
    const auto start = std::chrono::steady_clock::now();
    Run update = Kvtool({"update", "--package", file, "--verify"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_EQ(update.last, "更新成功！");
    std::printf("update --verify through hidraw: %u commands, %.1f s\n",
                SimDevice_commandCount(sim), std::chrono::duration<double>(took).count());
    EXPECT_TRUE(Flash(sim) == OverTheSocket({"update", "--package", file, "--verify"}));
    Run verify = Kvtool({"verify", "--package", file});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
}

TEST_F(KvtoolRealStack, TheLockIsTakenOnTheNode) {
    SimDevice* sim = StartSim();
    Plug();
    int32_t fd = -1;
    ASSERT_EQ(DeviceLock_acquire("/dev/hidraw0", &fd), DEVICE_LOCK_OK);
    SimDevice_clearReports(sim);
    for (std::vector<std::string> args : {std::vector<std::string>{"info"},
                                          {"update", "--package", PackageFile()},
                                          {"config", "set", "--time-zone", "3", "--yes"}}) {
        SCOPED_TRACE(args[0]);
        Run r = Kvtool(args);
        EXPECT_EQ(r.exitCode, 10) << r.err;
        EXPECT_NE(r.err.find("device busy"), std::string::npos) << r.err;
    }
    EXPECT_EQ(SimDevice_reportCount(sim), 0u) << "nothing was sent";
    DeviceLock_release(&fd);

    // A running update holds the node: the test is refused meanwhile.
    SimFault slow = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 1, 1, 3000};
    SimDevice_setFault(sim, &slow);
    ChildProcess update(KVTOOL_PATH, {"update", "--package", dir_.file("small.dkv")},
                        {"TMPDIR=" + dir_.path()}, dir_.file("update.err"));
    ASSERT_TRUE(update.ReadUntil("已更新")) << update.out;
    EXPECT_EQ(DeviceLock_acquire("/dev/hidraw0", &fd), DEVICE_LOCK_BUSY);
    EXPECT_EQ(update.Wait(), 0) << update.err;
    EXPECT_EQ(DeviceLock_acquire("/dev/hidraw0", &fd), DEVICE_LOCK_OK);
    DeviceLock_release(&fd);
}

// The device has one command state, whoever writes: a program that only
// asks what is there must not talk to it while another holds it.
TEST_F(KvtoolRealStack, DevicesSendsNothingWhileAnUpdateHoldsTheDevice) {
    SimDevice* sim = StartSim();
    Plug();
    const std::string file = PackageFile();
    // The update holds the device for some seconds: its second write is
    // answered late.
    SimFault slow = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 1, 1, 6000};
    SimDevice_setFault(sim, &slow);
    ChildProcess update(KVTOOL_PATH, {"update", "--package", file}, {"TMPDIR=" + dir_.path()},
                        dir_.file("update.err"));
    ASSERT_TRUE(update.ReadUntil("已更新")) << update.out;
    Run devices = Kvtool({"devices"});
    EXPECT_EQ(devices.exitCode, 0) << devices.err;
    EXPECT_NE(devices.out.find("busy: another program is using it"), std::string::npos)
        << devices.out;
    EXPECT_EQ(update.Wait(), 0) << update.err;
    // Between the update's first and last write no other command came.
    std::vector<uint8_t> codes;
    SimReport r;
    for (uint32_t i = 0; SimDevice_report(sim, i, &r); ++i) {
        CommandBlock b;
        std::memcpy(&b, r.bytes + 1, sizeof b);
        if (r.direction == SIM_FROM_HOST && CommandBlock_isValid(&b)) {
            codes.push_back(b.code);
        }
    }
    auto first = std::find(codes.begin(), codes.end(), CMD_WRITE);
    auto last = std::find(codes.rbegin(), codes.rend(), CMD_WRITE).base();
    ASSERT_TRUE(first < last);
    EXPECT_EQ(std::count(first, last, CMD_BOOT_VERSION), 0);
    SimDevice_setFault(sim, nullptr);
    EXPECT_TRUE(Flash(sim) == OverTheSocket({"update", "--package", file}));
}

TEST_F(KvtoolRealStack, AnUnplugDuringTheUpdateFailsClosedAndAReplugMendsIt) {
    SimDevice* sim = StartSim();
    EmulatedBed::Hid* device = Plug();
    const std::string file = PackageFile();
    // The device goes in the middle of the write, after these reports.
    bed_->UnplugAfterReports(device, 150);
    Run update = Kvtool({"update", "--package", file});
    EXPECT_EQ(update.exitCode, 1) << update.out << update.err;
    EXPECT_EQ(update.last.rfind("更新失败！", 0), 0u) << update.last;
    EXPECT_NE(update.err.find("failed while"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("run again"), std::string::npos) << update.err;
    Run none = Kvtool({"devices"});
    EXPECT_EQ(none.out.find("/dev/hidraw"), std::string::npos) << none.out;

    // Plugged again (another node): the next update mends the device.
    Plug(Replugged(), sim);
    update = Kvtool({"update", "--package", file});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_TRUE(Flash(sim) == OverTheSocket({"update", "--package", file}));
}

} // namespace
