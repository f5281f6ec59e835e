// kvtool update --all and kvtool info --all, run as the real program against
// several simulated devices on threads of the test (found through
// KV_SIM_DIR) and a loopback version server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_z85/device_lock.h"
#include "common_z85/kv_protocol.h"
#include "package/archive_writer.h"
#include "package/package_writer.h"
#include "sim/sim_device.h"
#include "tests/core/wait_until.h"
#include "tests/net/loopback_server.h"
#include "tests/session/workflow_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

// Runs kvtool as a child process against simulated devices and a loopback web server, then judges
// it by its output, its exit code and the flash it leaves. A test first serves or writes a package
// and plugs in devices, then starts the tool with Run, and reads its output after Wait. The tool
// finds the devices, the server and its temporary folder through environment variables alone. The
// server answers from a map of paths under a mutex, because its handler runs on another thread
// than the test. Devices stay in one list, which TearDown stops.
class UpdateAll : public ::testing::Test {
protected:
    void SetUp() override {
        // One route catches every path, so a request for something the test never served is also
        // seen and gets a 404.
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(lock_);
            // Counted before the lookup, so a request that ends in 404 counts too.
            ++requests_[req.path];
            auto found = files_.find(req.path);
            if (found == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second, "application/octet-stream");
        });
        server_.Start();
        // The folder must exist before Plug, since the devices' sockets are created in it.
        ASSERT_EQ(mkdir(devices_.c_str(), 0700), 0);
    }
    void TearDown() override { UnplugAll(); }

    // A device "NAME.sock" in the devices' folder (preset p502-l5).
    SimDevice* Plug(const std::string& name, uint32_t flashSize = kSmallFlash,
                    const std::string& folder = "") {
        // Another folder than devices_ keeps a device out of reach of --all, which searches only
        // the folder named in KV_SIM_DIR.
        std::string socket = (folder.empty() ? devices_ : folder) + "/" + name + ".sock";
        SimConfig config;
        SimDevice_defaultConfig(&config);
        // The config holds a bare pointer into the local string, which therefore has to live until
        // SimDevice_start has returned.
        config.socketPath = socket.c_str();
        config.flashSize = flashSize;
        config.preset = "p502-l5";
        // Writes counts from the recorded reports, so the traffic has to be kept.
        config.recordTraffic = 1;
        int32_t error = 0;
        SimDevice* sim = SimDevice_start(&config, &error);
        EXPECT_NE(sim, nullptr) << SimDevice_errorText(error);
        sims_.push_back(sim);
        return sim;
    }
    // Stops the devices in the list and empties it, so that TearDown does not stop them a second
    // time. Pointers that a test still holds from Plug must not be used afterwards.
    void UnplugAll() {
        for (SimDevice* sim : sims_) {
            SimDevice_stop(sim);
        }
        sims_.clear();
    }
    // The name by which the tool lists a device. The tests compare it with the table and also take
    // the device lock under it.
    std::string Path(const std::string& name) const {
        return "sim:" + devices_ + "/" + name + ".sock";
    }

    // Returns while the tool is still running, which lets a test disturb a device midway; call
    // Wait before reading the results. The stderr file is named after the command alone, so a
    // second run of the same command must not start before the first has ended.
    std::unique_ptr<ChildProcess> Run(std::vector<std::string> args, const char* command = "update",
                                      uint32_t timeoutMs = 30000) {
        args.insert(args.begin(), command);
        return std::make_unique<ChildProcess>(
            KVTOOL_PATH, args,
            std::vector<std::string>{"KV_SIM_DIR=" + devices_, "TMPDIR=" + dir_.path(),
                                     "KV_VERSION_HOST=" + server_.HostPort(),
                                     "KV_HID_TIMEOUT_MS=" + std::to_string(timeoutMs)},
            dir_.file(std::string(command) + "-stderr.txt"));
    }
    // Parses with exceptions turned off: bad JSON gives a discarded value, and the failure then
    // shows what the tool really printed. Standard output must hold nothing but the JSON, so
    // progress text in it would fail here.
    static json Table(const ChildProcess& tool) {
        json table = json::parse(tool.out, nullptr, false);
        EXPECT_FALSE(table.is_discarded()) << tool.out;
        return table;
    }

    std::string PackageFile(const PackageRecipe& recipe, const std::string& name) {
        std::string path = dir_.file(name);
        std::string error;
        EXPECT_EQ(WritePackageFile(recipe, path.c_str(), &error), 1) << error;
        return path;
    }
    static std::vector<uint8_t> Flash(SimDevice* sim) {
        std::vector<uint8_t> bytes(SimDevice_flashSize(sim));
        EXPECT_EQ(SimDevice_readFlash(sim, 0, bytes.data(), SimDevice_flashSize(sim)), 1);
        return bytes;
    }
    // The flash that kvtool update on one fresh device leaves with `file`.
    std::vector<uint8_t> CleanFlash(const std::string& file) {
        // The reference device sits outside devices_, so it is never one of those that --all
        // finds.
        std::string folder = dir_.file("reference");
        mkdir(folder.c_str(), 0700);
        SimDevice* sim = Plug("ref", kSmallFlash, folder);
        auto tool = Run({"--device", "sim:" + folder + "/ref.sock", "--package", file});
        EXPECT_EQ(tool->Wait(), 0) << tool->err;
        std::vector<uint8_t> clean = Flash(sim);
        // This stops every plugged device, not only the reference, so CleanFlash has to be called
        // before a test plugs in its own.
        UnplugAll();
        return clean;
    }
    // Counts the write and erase commands the host sent since recording began or was last cleared.
    // Replies are left out by their direction, and reports without a valid command block by the
    // validity check.
    static int Writes(SimDevice* sim) {
        int n = 0;
        SimReport r;
        for (uint32_t i = 0; SimDevice_report(sim, i, &r); ++i) {
            CommandBlock b;
            // The command block starts one byte into the report; copying it out avoids reading it
            // through a misaligned pointer.
            std::memcpy(&b, r.bytes + 1, sizeof(b));
            n += r.direction == SIM_FROM_HOST && CommandBlock_isValid(&b) &&
                 (b.code == CMD_WRITE || b.code == CMD_ERASE);
        }
        return n;
    }
    int Requests(const std::string& path) {
        std::lock_guard<std::mutex> lock(lock_);
        // A path that was never requested gets a new entry of 0 here, so the answer is still
        // right.
        return requests_[path];
    }
    void Serve(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(lock_);
        files_[path] = bytes;
    }

    // Declared before devices_, whose initializer uses it; members are initialized in the order of
    // their declaration.
    TempDir dir_;
    std::string devices_ = dir_.file("devices");
    LoopbackServer server_;
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> requests_;
    std::vector<SimDevice*> sims_;
};

// Two and three devices at once, the middle one refusing a write: it fails
// alone with its step, the others end as clean as one update leaves a
// device, and the table (text or JSON) and the exit code say so.
TEST_F(UpdateAll, AFaultedDeviceFailsAloneWithItsStep) {
    const std::string file = PackageFile(FullPackage(), "full.dkv");
    const std::vector<uint8_t> clean = CleanFlash(file);
    struct Case {
        int devices;
        bool asJson;
    };
    // The two output forms are split over the cases: two devices with JSON, three with the text
    // table.
    for (const Case& c : {Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.devices);
        std::vector<SimDevice*> sims;
        for (int i = 0; i < c.devices; ++i) {
            sims.push_back(Plug("dev" + std::to_string(i)));
        }
        // The third write (the GPS data, after the main setting and an area) is refused.
        SimFault fault = {SIM_FAULT_STATUS, CMD_WRITE, 2, 1, 1};
        SimDevice_setFault(sims[1], &fault);
        std::vector<std::string> args = {"--all", "--package", file};
        if (c.asJson) {
            args.push_back("--json");
        }
        auto tool = Run(args);
        EXPECT_EQ(tool->Wait(), 1) << tool->out << tool->err;
        for (int i = 0; i < c.devices; ++i) {
            // The faulted device is left out because it stopped partway: its first two writes were
            // accepted before the third was refused.
            if (i != 1) {
                EXPECT_TRUE(Flash(sims[i]) == clean) << i;
            }
        }
        if (c.asJson) {
            json table = Table(*tool);
            EXPECT_EQ(table["exitCode"], 1);
            ASSERT_EQ(table["devices"].size(), 2u);
            EXPECT_EQ(table["devices"][0]["device"], Path("dev0"));
            EXPECT_EQ(table["devices"][0]["ok"], true);
            EXPECT_EQ(table["devices"][0]["result"], "更新成功！");
            EXPECT_EQ(table["devices"][0]["dataAfter"], "20240601");
            const json& failed = table["devices"][1];
            EXPECT_EQ(failed["ok"], false);
            EXPECT_EQ(failed["exitCode"], 1);
            // rfind with position 0 tests for a prefix, so the number after the minus sign is left
            // open.
            EXPECT_EQ(failed["result"].get<std::string>().rfind("更新失败！  -", 0), 0u);
            EXPECT_NE(failed["failedStep"].get<std::string>().find("write"), std::string::npos)
                << failed;
            // The progress went to stderr, one line per event and device.
            EXPECT_NE(tool->err.find("dev1.sock: 更新失败！"), std::string::npos) << tool->err;
        } else {
            EXPECT_NE(tool->out.find("dev0.sock: 更新成功！"), std::string::npos) << tool->out;
            // In text form the progress comes first on standard output, so the rows are searched
            // only from the table's heading on.
            const size_t table = tool->out.find("device ");
            ASSERT_NE(table, std::string::npos) << tool->out;
            const std::string rows = tool->out.substr(table);
            // A failed device shows only its old version. The column is as wide as "20240315 ->
            // 20240601", 20 characters, plus 2 between columns, so the 8 characters of the date
            // are followed by 14 spaces.
            EXPECT_NE(rows.find(Path("dev1") + "  20240315              1     更新失败！  -"),
                      std::string::npos)
                << rows;
            EXPECT_NE(rows.find(Path("dev2") + "  20240315 -> 20240601  0     更新成功！"),
                      std::string::npos)
                << rows;
            EXPECT_EQ(tool->LastLine(), "updated 2 of 3 devices; exit code 1");
        }
        // The next case uses the names dev0 and dev1 again and needs them with fresh flash.
        UnplugAll();
    }
}

// A device that goes away in the middle of its update fails with its step;
// the others are not disturbed.
TEST_F(UpdateAll, AnUnpluggedDeviceDoesNotDisturbTheOthers) {
    const std::string file = PackageFile(FullPackage(), "full.dkv");
    const std::vector<uint8_t> clean = CleanFlash(file);
    std::vector<SimDevice*> sims = {Plug("dev0"), Plug("dev1"), Plug("dev2")};
    SimFault slow = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 0, 0, 100}; // every write
    // Each write reply comes 100 ms late, which keeps dev1 in the middle of its update until the
    // test stops it.
    SimDevice_setFault(sims[1], &slow);
    auto tool = Run({"--all", "--package", file, "--json"});
    // The information read and the first writes have been answered.
    ASSERT_TRUE(WaitUntil([&] { return SimDevice_commandCount(sims[1]) >= 14; }, 30000));
    SimDevice_stop(sims[1]);
    // The device is already stopped, so it leaves the list, or TearDown would stop it again. The
    // local sims keeps its old indexes, and only 0 and 2 are used from here on.
    sims_.erase(sims_.begin() + 1);
    EXPECT_EQ(tool->Wait(), 1) << tool->out << tool->err;
    json table = Table(*tool);
    ASSERT_EQ(table["devices"].size(), 3u);
    EXPECT_EQ(table["devices"][1]["ok"], false);
    EXPECT_FALSE(table["devices"][1]["failedStep"].get<std::string>().empty());
    for (int i : {0, 2}) {
        EXPECT_EQ(table["devices"][i]["ok"], true) << i;
        EXPECT_TRUE(Flash(sims[i]) == clean) << i;
    }
}

// --from-server: the version check and the download happen once for every
// device, the download is gone afterwards, and the version question is
// answered per device.
TEST_F(UpdateAll, TheServersPackageIsDownloadedOnce) {
    std::vector<uint8_t> package;
    std::string error;
    ASSERT_EQ(BuildPackageBytes(FullPackage(), &package, &error), 1) << error;
    const std::string zip = dir_.file("release.zip");
    ASSERT_EQ(WriteZipArchive(zip.c_str(), {{"release.dkv", package}}, &error), 1) << error;
    Serve("/files/release.zip", ReadWholeFile(zip));
    // The version file is two lines: the announced date, then the address of the package.
    Serve("/UserFiles/File/corvella.txt",
          "20240601\r\n" + server_.Url("/files/release.zip") + "\r\n");
    SimDevice* first = Plug("dev0");
    SimDevice* second = Plug("dev1");
    // No --yes is needed here: the devices hold 20240315, older than the announced 20240601, so no
    // question comes up.
    auto tool = Run({"--all", "--from-server"});
    EXPECT_EQ(tool->Wait(), 0) << tool->out << tool->err;
    EXPECT_EQ(Requests("/UserFiles/File/corvella.txt"), 1);
    EXPECT_EQ(Requests("/files/release.zip"), 1);
    EXPECT_NE(tool->out.find("network version 20240601"), std::string::npos) << tool->out;
    EXPECT_EQ(tool->LastLine(), "updated 2 of 2 devices; exit code 0");
    const std::string folder =
        dir_.file("morvane-" + std::to_string(geteuid())) + "/downloads/release";
    struct stat st;
    // The folder itself remains. Finding it shows that the path is right, so the two missing files
    // below really were removed and not just looked for in the wrong place.
    EXPECT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_NE(stat((folder + "/release.zip").c_str(), &st), 0);
    EXPECT_NE(stat((folder + "/tmp.dkv").c_str(), &st), 0);

    // Both devices hold the announced version now: without --yes neither is
    // updated again.
    SimDevice_clearReports(first);
    SimDevice_clearReports(second);
    tool = Run({"--all", "--from-server", "--json"});
    EXPECT_EQ(tool->Wait(), 7) << tool->out << tool->err;
    json table = Table(*tool);
    for (const json& row : table["devices"]) {
        EXPECT_EQ(row["exitCode"], 7);
        EXPECT_NE(row["failedStep"].get<std::string>().find("--yes"), std::string::npos);
    }
    EXPECT_EQ(Writes(first) + Writes(second), 0);
}

// --provinces applies to each device with its own room: a small device that
// has no room for them fails alone, a large one needs no choice at all.
TEST_F(UpdateAll, TheProvinceChoiceIsMadePerDevice) {
    const std::string file = PackageFile(ProvincePackage(), "prov.dkv");
    SimDevice* small = Plug("dev0");
    // With 8 MiB the whole package fits, so the same --provinces argument does not stop this
    // device.
    Plug("dev1", 8 * 1024 * 1024);
    auto tool = Run({"--all", "--package", file, "--provinces", "北京,广东", "--json"});
    // One device succeeds, yet the exit code is that of the one that failed.
    EXPECT_EQ(tool->Wait(), 6) << tool->out << tool->err;
    json table = Table(*tool);
    EXPECT_EQ(table["devices"][0]["result"], "数据已超过长度！  1");
    EXPECT_NE(table["devices"][0]["failedStep"].get<std::string>().find(
                  "选择的省份数据已超过设备可保存大小。"),
              std::string::npos)
        << table;
    EXPECT_EQ(table["devices"][1]["result"], "更新成功！");
    // The lack of room is found before the first erase or write, so the small device keeps its old
    // data.
    EXPECT_EQ(Writes(small), 0);
}

TEST_F(UpdateAll, BadArgumentsAndNoDevices) {
    const std::string file = PackageFile(FullPackage(), "full.dkv");
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // The first three cases give 2 although no device is plugged in, so wrong arguments are
    // reported ahead of missing devices, which give 3.
    const Case cases[] = {
        {{"--all", "--device", Path("dev0"), "--package", file}, 2},
        {{"--all"}, 2},
        {{"--package", file, "--json"}, 2},
        {{"--all", "--package", file}, 3}, // nothing plugged in
    };
    for (const Case& c : cases) {
        auto tool = Run(c.args);
        EXPECT_EQ(tool->Wait(), c.code) << tool->out << tool->err;
    }
}

// info --all reads every device; one that another program holds is told
// apart and gives the exit code, the others are shown.
TEST_F(UpdateAll, InfoOfEveryDevice) {
    Plug("dev0");
    Plug("dev1");
    int32_t held = -1;
    // The test process holds the lock here, and the tool, being another process, meets it as it
    // would another program's.
    ASSERT_EQ(DeviceLock_acquire(Path("dev1").c_str(), &held), DEVICE_LOCK_OK);
    auto tool = Run({"--all", "--json"}, "info");
    EXPECT_EQ(tool->Wait(), 10) << tool->out << tool->err;
    // The JSON of info is a bare array of devices, while that of update is an object with
    // "devices" and "exitCode".
    json devices = Table(*tool);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["device"], Path("dev0"));
    EXPECT_EQ(devices[0]["data"]["gps"]["version"], "20240315");
    EXPECT_EQ(devices[1]["exitCode"], 10);
    EXPECT_NE(devices[1]["error"].get<std::string>().find("busy"), std::string::npos);
    // With the lock released, the same command reads both devices and ends with 0.
    DeviceLock_release(&held);
    tool = Run({"--all"}, "info");
    EXPECT_EQ(tool->Wait(), 0) << tool->err;
    EXPECT_NE(tool->out.find("device            " + Path("dev0")), std::string::npos);
    EXPECT_NE(tool->out.find("device            " + Path("dev1")), std::string::npos);
}

} // namespace
