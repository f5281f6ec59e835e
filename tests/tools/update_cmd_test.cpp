// kvtool update, run as the real program against a simulated device on a
// thread of the test and a loopback version server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "package/archive_writer.h"
#include "package/package_writer.h"
#include "sim/sim_device.h"
#include "tests/app/workflow_fixture.h"
#include "tests/net/loopback_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// kvtool with the given arguments and environment, standard error into a file.
class Tool : public ChildProcess {
public:
    Tool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
         const std::string& errFile)
        : ChildProcess(KVTOOL_PATH, args, extraEnv, errFile) {}
};

class UpdateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(lock_);
            auto found = files_.find(req.path);
            if (found == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second, "application/octet-stream");
        });
        server_.Start();
        Start("p502-l5");
    }
    void TearDown() override { SimDevice_stop(sim_); }

    void Start(const char* preset) {
        SimDevice_stop(sim_);
        std::string socket = dir_.file("dev.sock");
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.socketPath = socket.c_str();
        config.flashSize = kSmallFlash;
        config.preset = preset;
        config.recordTraffic = 1;
        int32_t error = 0;
        sim_ = SimDevice_start(&config, &error);
        ASSERT_NE(sim_, nullptr) << SimDevice_errorText(error);
    }

    void Serve(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(lock_);
        files_[path] = bytes;
    }
    // The version file of the brand naming a ZIP of `spec`.
    void ServeRelease(const std::string& version, const PackageSpec& spec) {
        std::vector<uint8_t> package;
        std::string error;
        ASSERT_EQ(BuildPackageBytes(spec, &package, &error), 1) << error;
        std::string zip = dir_.file("release.zip");
        ASSERT_EQ(WriteZipArchive(zip.c_str(), {{"release.dkv", package}}, &error), 1) << error;
        Serve("/files/release.zip", ReadWholeFile(zip));
        Serve("/UserFiles/File/corvella.txt",
              version + "\r\n" + server_.Url("/files/release.zip") + "\r\n");
    }

    std::unique_ptr<Tool> Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"update", "--device", "sim:" + dir_.file("dev.sock")});
        return std::make_unique<Tool>(
            args,
            std::vector<std::string>{"TMPDIR=" + dir_.path(),
                                     "KV_VERSION_HOST=" + server_.HostPort(),
                                     "KV_HID_TIMEOUT_MS=30000"},
            dir_.file("stderr.txt"));
    }
    std::string PackageFile(const PackageSpec& spec, const std::string& name) {
        std::string path = dir_.file(name);
        std::string error;
        EXPECT_EQ(WritePackageFile(spec, path.c_str(), &error), 1) << error;
        return path;
    }

    int Writes() {
        int n = 0;
        SimReport r;
        for (uint32_t i = 0; SimDevice_report(sim_, i, &r); ++i) {
            CommandBlock b;
            std::memcpy(&b, r.bytes + 1, sizeof(b));
            n += r.direction == SIM_FROM_HOST && CommandBlockIsValid(&b) && b.code == CMD_WRITE;
        }
        return n;
    }

    TempDir dir_;
    LoopbackServer server_;
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    SimDevice* sim_ = nullptr;
};

TEST_F(UpdateCommand, FromServerWithAProvinceChoice) {
    ServeRelease("20240601", ProvincePackage());
    auto tool = Run({"--from-server", "--yes", "--provinces", "北京,1"});
    ASSERT_EQ(tool->Wait(), 0) << tool->out << tool->err;
    EXPECT_EQ(tool->LastLine(), "更新成功！");
    EXPECT_NE(tool->out.find("network version 20240601"), std::string::npos) << tool->out;
    EXPECT_NE(tool->out.find("正在解压数据..."), std::string::npos);
    // The capacity line with the ticked total: 96 + 64 KiB.
    EXPECT_NE(tool->out.find("已勾选(160K)。"), std::string::npos) << tool->out;
    EXPECT_NE(tool->out.find("100%  已更新 100.00%"), std::string::npos) << tool->out;
    // The province block went to the device's GPS place.
    std::vector<uint8_t> header(16);
    ASSERT_EQ(SimDevice_readFlash(sim_, 0x31000, header.data(), 16), 1);
    EXPECT_EQ(LoadLe32(header.data()), kPackageTime);
    EXPECT_EQ(LoadLe32(header.data() + 12), (96u + 64u) * 1024u / 16u);
}

TEST_F(UpdateCommand, VersionQuestionNeedsYesWithoutTerminal) {
    ServeRelease("20240315", FullPackage()); // the preset's own date
    auto tool = Run({"--from-server"});
    EXPECT_EQ(tool->Wait(), 7);
    EXPECT_NE(tool->err.find("当前版本已经是最新，是否升级？"), std::string::npos) << tool->err;
    EXPECT_NE(tool->err.find("--yes"), std::string::npos);
    EXPECT_EQ(Writes(), 0);
    tool = Run({"--from-server", "--yes"});
    EXPECT_EQ(tool->Wait(), 0) << tool->out << tool->err;
    EXPECT_NE(tool->out.find("当前版本已经是最新，是否升级？ yes (--yes)"), std::string::npos);
}

TEST_F(UpdateCommand, PackageThatDoesNotFit) {
    std::string file = PackageFile(ProvincePackage(), "prov.dkv");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"--package", file}, "--provinces LIST"},
        {{"--package", file, "--provinces", "北京,广东"}, "选择的省份数据已超过设备可保存大小。"},
    };
    for (const Case& c : cases) {
        auto tool = Run(c.args);
        EXPECT_EQ(tool->Wait(), 6);
        EXPECT_EQ(tool->LastLine(), "数据已超过长度！  1");
        EXPECT_NE(tool->err.find(c.err), std::string::npos) << tool->err;
    }
    EXPECT_EQ(Writes(), 0);
}

TEST_F(UpdateCommand, ExitCodes) {
    ASSERT_TRUE(WriteWholeFile(dir_.file("junk.dkv"), std::string(4000, 'j')));
    PackageSpec noOled = FullPackage();
    noOled.program.entries[0].options[9] = 1; // the program needs OLED data; there are none
    std::string noOledFile = PackageFile(noOled, "nooled.dkv");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* lastLine;
    };
    const Case cases[] = {
        {"no package given", {}, 2, nullptr},
        {"both sources", {"--package", "x.dkv", "--from-server"}, 2, nullptr},
        {"empty province", {"--package", "x.dkv", "--provinces", "北京,,上海"}, 2, nullptr},
        {"unknown province", {"--package", "x.dkv", "--provinces", "火星"}, 2, nullptr},
        {"province index", {"--package", "x.dkv", "--provinces", "34"}, 2, nullptr},
        {"not a package", {"--package", dir_.file("junk.dkv")}, 4, "请选择正确的更新文件！"},
        {"missing file", {"--package", dir_.file("none.dkv")}, 4, "请选择正确的更新文件！"},
        {"version file missing", {"--from-server"}, 5, nullptr},
        {"check fails", {"--package", noOledFile}, 1, "更新失败！  4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tool = Run(c.args);
        EXPECT_EQ(tool->Wait(), c.code) << tool->out << tool->err;
        if (c.lastLine != nullptr) {
            EXPECT_EQ(tool->LastLine(), c.lastLine);
        }
    }
    // The package download fails.
    Serve("/UserFiles/File/corvella.txt", "20240601\r\n" + server_.Url("/gone.zip") + "\r\n");
    auto tool = Run({"--from-server"});
    EXPECT_EQ(tool->Wait(), 5);
    EXPECT_EQ(tool->LastLine(), "下载出错，请使用本地文件更新！");
    // No device there.
    tool = std::make_unique<Tool>(
        std::vector<std::string>{"update", "--device", "sim:" + dir_.file("none.sock"), "--package",
                                 dir_.file("junk.dkv")},
        std::vector<std::string>{"TMPDIR=" + dir_.path()}, dir_.file("stderr.txt"));
    EXPECT_EQ(tool->Wait(), 3);
    EXPECT_EQ(Writes(), 0);
}

TEST_F(UpdateCommand, DeviceOfAnotherClientIsRefused) {
    std::vector<uint8_t> page(256, 0xFF);
    std::memset(page.data(), ' ', 21); // client table entry 0
    page[21] = 0;
    ASSERT_EQ(SimDevice_writeFlash(sim_, 0x1F000, page.data(), 256), 1);
    auto tool = Run({"--package", PackageFile(FullPackage(), "full.dkv")});
    EXPECT_EQ(tool->Wait(), 9);
    EXPECT_NE(tool->err.find("not one this updater serves"), std::string::npos) << tool->err;
    EXPECT_EQ(Writes(), 0);
}

TEST_F(UpdateCommand, InterruptDuringTheWriteStopsAtTheNextTransfer) {
    // Every write is answered late, so the write takes a while.
    SimFault fault = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 0, 0, 300};
    SimDevice_setFault(sim_, &fault);
    auto tool = Run({"--package", PackageFile(FullPackage(), "full.dkv")});
    ASSERT_TRUE(tool->ReadUntil("已更新")) << tool->out;
    tool->Signal(SIGINT);
    EXPECT_EQ(tool->Wait(), 8) << tool->out << tool->err;
    EXPECT_EQ(tool->LastLine().rfind("更新失败！  -", 0), 0u) << tool->out;
    EXPECT_NE(tool->err.find("the device may need the update again"), std::string::npos)
        << tool->err;
}

} // namespace
