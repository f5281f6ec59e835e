// kvtool update, run as the real program against a simulated device on a
// thread of the test and a loopback version server.
#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common_z85/device_lock.h"
#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "package/archive_writer.h"
#include "package/package_writer.h"
#include "sim/sim_device.h"
#include "tests/net/loopback_server.h"
#include "tests/session/workflow_fixture.h"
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
            if (req.path.rfind("/slow/", 0) == 0) {
                // Two bytes a second of a body that would take half an hour.
                LoopbackServer* http = &server_;
                res.set_content_provider(4096, "application/octet-stream",
                                         [http](size_t offset, size_t, httplib::DataSink& sink) {
                                             static const std::string piece(2, ' ');
                                             if (offset > 0 && !PauseUnlessStopping(*http, 1000)) {
                                                 return false;
                                             }
                                             return sink.write(piece.data(), piece.size());
                                         });
                return;
            }
            std::lock_guard<std::mutex> lock(lock_);
            auto found = files_.find(req.path);
            if (found == files_.end() || found->second.empty()) {
                // "/status/N": that status, with a body that is no package.
                res.status =
                    req.path.rfind("/status/", 0) == 0 ? std::stoi(req.path.substr(8)) : 404;
                return;
            }
            if (found->second == "401" || found->second == "407") {
                res.status = std::stoi(found->second);
                res.set_content("authorization required", "text/plain");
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
    // The version file of the brand naming a ZIP of `recipe`.
    void ServeRelease(const std::string& version, const PackageRecipe& recipe) {
        std::vector<uint8_t> package;
        std::string error;
        ASSERT_EQ(BuildPackageBytes(recipe, &package, &error), 1) << error;
        std::string zip = dir_.file("release.zip");
        ASSERT_EQ(WriteZipArchive(zip.c_str(), {{"release.dkv", package}}, &error), 1) << error;
        Serve("/files/release.zip", ReadWholeFile(zip));
        Serve("/UserFiles/File/corvella.txt",
              version + "\r\n" + server_.Url("/files/release.zip") + "\r\n");
    }

    std::unique_ptr<Tool> Run(std::vector<std::string> args, uint32_t timeoutMs = 30000,
                              const char* command = "update",
                              const std::vector<std::string>& moreEnv = {}) {
        if (std::find(args.begin(), args.end(), "--device") == args.end()) {
            args.insert(args.begin(), {"--device", "sim:" + dir_.file("dev.sock")});
        }
        args.insert(args.begin(), command);
        std::vector<std::string> env = moreEnv;
        env.insert(env.end(), {"TMPDIR=" + dir_.path(), "XDG_DATA_HOME=" + dir_.file("data"),
                               "KV_VERSION_HOST=" + server_.HostPort(),
                               "KV_HID_TIMEOUT_MS=" + std::to_string(timeoutMs)});
        // Each run its own file: runs may overlap (and Windows lets only
        // one program at a time write a file).
        return std::make_unique<Tool>(
            args, env,
            dir_.file(std::string(command) + "-" + std::to_string(++runs_) + "-stderr.txt"));
    }
    // The flash of the simulated device.
    std::vector<uint8_t> Flash() {
        std::vector<uint8_t> bytes(kSmallFlash);
        EXPECT_EQ(SimDevice_readFlash(sim_, 0, bytes.data(), kSmallFlash), 1);
        return bytes;
    }
    // The flash a clean update with `file` leaves on a fresh device.
    std::vector<uint8_t> CleanFlash(const std::string& file) {
        Start("p502-l5");
        auto tool = Run({"--package", file});
        EXPECT_EQ(tool->Wait(), 0) << tool->err;
        std::vector<uint8_t> clean = Flash();
        Start("p502-l5");
        return clean;
    }
    std::string PackageFile(const PackageRecipe& recipe, const std::string& name) {
        std::string path = dir_.file(name);
        std::string error;
        EXPECT_EQ(WritePackageFile(recipe, path.c_str(), &error), 1) << error;
        return path;
    }

    int Writes() { return Count(CMD_WRITE) + Count(CMD_ERASE); }
    int Count(uint8_t code) {
        int n = 0;
        SimReport r;
        for (uint32_t i = 0; SimDevice_report(sim_, i, &r); ++i) {
            CommandBlock b;
            std::memcpy(&b, r.bytes + 1, sizeof(b));
            n += r.direction == SIM_FROM_HOST && CommandBlock_isValid(&b) && b.code == code;
        }
        return n;
    }

    TempDir dir_;
    LoopbackServer server_;
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    SimDevice* sim_ = nullptr;
    int runs_ = 0;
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

// Every code of the exit-code table that `kvtool --help` shows, each from a
// case that gives it.
TEST_F(UpdateCommand, ExitCodes) {
    ASSERT_TRUE(WriteWholeFile(dir_.file("junk.dkv"), std::string(4000, 'j')));
    PackageRecipe noOled = FullPackage();
    noOled.program.entries[0].options[9] = 1; // the program needs OLED data; there are none
    std::string noOledFile = PackageFile(noOled, "nooled.dkv");
    PackageRecipe otherBoards = FullPackage();
    otherBoards.program.entries[0].boardId = BoardIdFromText("AAAA");
    otherBoards.program.entries.push_back(otherBoards.program.entries[0]);
    otherBoards.program.entries[1].boardId = BoardIdFromText("BBBB");
    std::string otherBoardsFile = PackageFile(otherBoards, "otherboards.dkv");
    std::string full = PackageFile(FullPackage(), "full.dkv");
    std::string prov = PackageFile(ProvincePackage(), "prov.dkv");
    const std::string socket = "sim:" + dir_.file("dev.sock");
    int32_t lockFd = -1;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* lastLine;
        std::function<void()> before; // the device or the server as the case needs them
        const char* err = nullptr;    // in the error stream
        int signal = 0;               // sent after half a second
    };
    auto fault = [this](SimFault f) { return [this, f] { SimDevice_setFault(sim_, &f); }; };
    auto version = [this](const std::string& packagePath) {
        return [this, packagePath] {
            Serve("/UserFiles/File/corvella.txt",
                  "20240601\r\n" + server_.Url(packagePath) + "\r\n");
        };
    };
    const Case cases[] = {
        {"updated", {"--package", full}, 0, "更新成功！", nullptr},
        {"a device step fails",
         {"--package", full},
         1,
         "更新失败！  -11",
         fault({SIM_FAULT_STATUS, CMD_FINISH, 0, 1, 1}),
         "may be run again"},
        {"no package given", {}, 2, nullptr, nullptr},
        {"both sources", {"--package", "x.dkv", "--from-server"}, 2, nullptr, nullptr},
        {"empty province",
         {"--package", "x.dkv", "--provinces", "北京,,上海"},
         2,
         nullptr,
         nullptr},
        {"unknown province", {"--package", "x.dkv", "--provinces", "火星"}, 2, nullptr, nullptr},
        {"province index", {"--package", "x.dkv", "--provinces", "34"}, 2, nullptr, nullptr},
        {"unknown option", {"--package", "x.dkv", "--bogus"}, 2, nullptr, nullptr},
        {"no device there",
         {"--package", full, "--device", "sim:" + dir_.file("none.sock")},
         3,
         nullptr,
         nullptr},
        {"not a package",
         {"--package", dir_.file("junk.dkv")},
         4,
         "请选择正确的更新文件！",
         nullptr},
        {"missing file",
         {"--package", dir_.file("none.dkv")},
         4,
         "请选择正确的更新文件！",
         nullptr},
        // The package cannot serve the device: nothing is sent, and a new
        // run cannot help.
        {"no OLED data",
         {"--package", noOledFile},
         4,
         "更新失败！  4",
         nullptr,
         "Nothing was sent to the device"},
        {"no program for the board",
         {"--package", otherBoardsFile},
         4,
         "更新失败！  6",
         nullptr,
         "no program for the device's board \"RQN7\""},
        {"version file missing", {"--from-server"}, 5, nullptr, nullptr, "HTTP status 404"},
        {"version file 401",
         {"--from-server"},
         5,
         nullptr,
         [this] { Serve("/UserFiles/File/corvella.txt", "401"); },
         "HTTP status 401"},
        {"version file 407",
         {"--from-server"},
         5,
         nullptr,
         [this] { Serve("/UserFiles/File/corvella.txt", "407"); },
         "HTTP status 407"},
        {"package missing",
         {"--from-server", "--yes"},
         5,
         "下载出错，请使用本地文件更新！",
         version("/gone.zip"),
         "HTTP status 404"},
        {"package 401",
         {"--from-server", "--yes"},
         5,
         "下载出错，请使用本地文件更新！",
         version("/status/401"),
         "HTTP status 401"},
        {"package 407",
         {"--from-server", "--yes"},
         5,
         "下载出错，请使用本地文件更新！",
         version("/status/407"),
         "HTTP status 407"},
        {"does not fit", {"--package", prov}, 6, "数据已超过长度！  1", nullptr},
        {"already the newest",
         {"--from-server"},
         7,
         nullptr,
         [this] { ServeRelease("20240315", FullPackage()); },
         "--yes"},
        // SIGTERM while the device's information is read (its third page
        // read answers late): nothing is written.
        {"interrupted",
         {"--package", full},
         8,
         nullptr,
         fault({SIM_FAULT_SLOW_REPLY, CMD_READ, 2, 1, 3000}),
         "interrupted while reading the device information; nothing was written",
         SIGTERM},
        {"Ctrl-C",
         {"--package", full},
         8,
         nullptr,
         fault({SIM_FAULT_SLOW_REPLY, CMD_READ, 2, 1, 3000}),
         "interrupted while reading the device information; nothing was written",
         SIGINT},
        {"client refused",
         {"--package", full},
         9,
         nullptr,
         [this] {
             std::vector<uint8_t> page(256, 0xFF);
             std::memcpy(page.data(), "Pelmarox Electronics", 21);
             ASSERT_EQ(SimDevice_writeFlash(sim_, 0x1F000, page.data(), 256), 1);
         },
         "not one this updater serves"},
        {"device busy",
         {"--package", full},
         10,
         nullptr,
         [&] { ASSERT_EQ(DeviceLock_acquire(socket.c_str(), &lockFd), DEVICE_LOCK_OK); },
         "device busy"},
    };
    std::set<int> codes;
    std::set<int> notTried; // codes only a stop request gives, where none can be sent
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signal != 0 && !ChildProcess::CanSendStopRequests()) {
            notTried.insert(c.code);
            continue;
        }
        Start("p502-l5");
        if (c.before) {
            c.before();
        }
        SimDevice_clearReports(sim_);
        auto tool = Run(c.args, 2000);
        if (c.signal != 0) {
            // kvtool catches the signal from before its first command to the
            // device: send it once the device has answered one (a slow start
            // under a sanitizer would otherwise take it before).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (SimDevice_commandCount(sim_) == 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            tool->Signal(c.signal);
        }
        EXPECT_EQ(tool->Wait(), c.code) << tool->out << tool->err;
        if (c.lastLine != nullptr) {
            EXPECT_EQ(tool->LastLine(), c.lastLine);
        }
        if (c.err != nullptr) {
            EXPECT_NE(tool->err.find(c.err), std::string::npos) << tool->err;
        }
        if (c.code != 0 && c.code != 1) {
            EXPECT_EQ(Writes(), 0); // nothing was written
        }
        DeviceLock_release(&lockFd);
        Serve("/UserFiles/File/corvella.txt", "");
        codes.insert(c.code);
    }
    // Each code of the table has its case.
    Tool help({"--help"}, {}, dir_.file("help-stderr.txt"));
    ASSERT_EQ(help.Wait(), 0);
    std::set<int> listed;
    std::istringstream lines(help.out.substr(help.out.find("Exit codes:")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.size() > 2 && std::isdigit(line[2])) {
        listed.insert(std::stoi(line.substr(2)));
    }
    for (int code : notTried) {
        if (codes.count(code) == 0) {
            listed.erase(code);
        }
    }
    EXPECT_EQ(codes, listed);
}

// A version server or a package server that sends a few bytes a second ends
// the update at the download's bound (the stall rule, shortened here), with
// the network's code; the device is not touched.
TEST_F(UpdateCommand, SlowServersEndWithinTheBound) {
    struct Case {
        const char* name;
        const char* lastLine;
        const char* err;
    };
    const Case cases[] = {
        // KV_VERSION_HOST with a path: the version file is /slow/UserFiles/...
        {"version file", nullptr,
         "version check failed (the server sent fewer than 1024 bytes in 2 s)"},
        {"package", "下载出错，请使用本地文件更新！",
         "downloading the package: the server sent fewer than 1024 bytes in 2 s"},
    };
    Serve("/UserFiles/File/corvella.txt",
          "20240601\r\n" + server_.Url("/slow/release.zip") + "\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = {"KV_DOWNLOAD_STALL_SECONDS=2"};
        if (std::string(c.name) == "version file") {
            env.push_back("KV_VERSION_HOST=" + server_.HostPort() + "/slow");
        }
        auto started = std::chrono::steady_clock::now();
        auto tool = Run({"--from-server", "--yes"}, 30000, "update", env);
        EXPECT_EQ(tool->Wait(), 5) << tool->out << tool->err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        if (c.lastLine != nullptr) {
            EXPECT_EQ(tool->LastLine(), c.lastLine);
        }
        EXPECT_NE(tool->err.find(c.err), std::string::npos) << tool->err;
        EXPECT_EQ(Writes(), 0);
    }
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

// The device failures that an update once took for success, each as the
// device shows it: every one ends in a clear failure that names the step,
// with nothing written or with what was written reported as failed.
TEST_F(UpdateCommand, DeviceFailuresAreNeverASuccess) {
    std::string file = PackageFile(FullPackage(), "full.dkv");
    struct Case {
        const char* name;
        SimFault fault;
        const char* lastLine;
        const char* err;
        bool nothingWritten;
    };
    const Case cases[] = {
        // The update's information read loses its boot version reply.
        {"boot version lost",
         {SIM_FAULT_NO_REPLY, CMD_BOOT_VERSION, 0, 1, 0},
         "更新失败！  8",
         "query the boot version",
         true},
        // The first boot version reply carries a bad status word.
        {"boot version refused",
         {SIM_FAULT_STATUS, CMD_BOOT_VERSION, 0, 1, 1},
         "更新失败！  8",
         "query the boot version",
         true},
        // Every read fails: the device cannot even be read.
        {"every read fails",
         {SIM_FAULT_STATUS, CMD_READ, 0, 0, 1},
         "更新失败！  8",
         "read the main setting page",
         true},
        // The boot version after the write is lost: written, reported as failed.
        {"boot version lost after the write",
         {SIM_FAULT_NO_REPLY, CMD_BOOT_VERSION, 1, 1, 0},
         "更新失败！  -10",
         "query the boot version",
         false},
        // Its read of the client page fails (the fifth read: main setting,
        // reserved, extension and settings pages come first).
        {"client page lost",
         {SIM_FAULT_BAD_SUM, CMD_READ, 4, 1, 0},
         "更新失败！  8",
         "read the client page",
         true},
        // A slow erase reply is a missing one, and nothing is sent after it.
        {"slow erase",
         {SIM_FAULT_SLOW_REPLY, CMD_ERASE, 0, 1, 3000},
         "更新失败！  9",
         "erase the other main setting",
         false},
        {"settings reset refused",
         {SIM_FAULT_STATUS, CMD_ERASE, 1, 1, 1},
         "更新失败！  -8",
         "erase the settings page",
         false},
        {"finish refused",
         {SIM_FAULT_STATUS, CMD_FINISH, 0, 1, 1},
         "更新失败！  -11",
         "send the finish command",
         false},
        {"main setting refused",
         {SIM_FAULT_STATUS, CMD_WRITE, 0, 1, 1},
         "更新失败！  5",
         "write the main setting",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("p502-l5");
        SimDevice_setFault(sim_, &c.fault);
        auto tool = Run({"--package", file}, 1000);
        EXPECT_EQ(tool->Wait(), 1) << tool->out << tool->err;
        if (c.lastLine != nullptr) {
            EXPECT_EQ(tool->LastLine(), c.lastLine) << tool->out;
            EXPECT_NE(tool->err.find("may be run again"), std::string::npos) << tool->err;
        }
        EXPECT_EQ(tool->out.find("更新成功！"), std::string::npos);
        EXPECT_NE(tool->err.find(c.err), std::string::npos) << tool->err;
        if (c.nothingWritten) {
            EXPECT_EQ(Writes(), 0);
        }
    }
}

TEST_F(UpdateCommand, ARefusedClientWhosePageDoesNotComeIsNotUpdated) {
    std::vector<uint8_t> page(256, 0xFF);
    const char refused[] = "Pelmarox Electronics";
    std::memcpy(page.data(), refused, sizeof refused);
    ASSERT_EQ(SimDevice_writeFlash(sim_, 0x1F000, page.data(), 256), 1);
    // The update's information read loses the client page (its fifth read).
    SimFault fault = {SIM_FAULT_NO_REPLY, CMD_READ, 4, 1, 0};
    SimDevice_setFault(sim_, &fault);
    auto tool = Run({"--package", PackageFile(FullPackage(), "full.dkv")}, 1000);
    EXPECT_EQ(tool->Wait(), 1) << tool->out << tool->err;
    EXPECT_NE(tool->err.find("did not answer"), std::string::npos) << tool->err;
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Count(CMD_REFUSE), 0);
}

TEST_F(UpdateCommand, AnInterruptedUpdateIsMendedByTheNextOne) {
    std::string file = PackageFile(FullPackage(), "full.dkv");
    const std::vector<uint8_t> clean = CleanFlash(file);
    // The link closes at several points of the write.
    for (uint32_t skip : {0u, 3u, 7u}) {
        SCOPED_TRACE(skip);
        Start("p502-l5");
        SimFault fault = {SIM_FAULT_CLOSE_AFTER, CMD_WRITE, skip, 1, 3};
        SimDevice_setFault(sim_, &fault);
        auto tool = Run({"--package", file}, 1000);
        EXPECT_EQ(tool->Wait(), 1) << tool->err;
        SimDevice_setFault(sim_, nullptr);
        tool = Run({"--package", file});
        EXPECT_EQ(tool->Wait(), 0) << tool->err;
        EXPECT_TRUE(Flash() == clean);
    }
    // A flash that keeps another byte than it acknowledged, found by
    // --verify: in the main setting's checksum (the device then seems to
    // have none, and its client page would be rewritten), in the reserved
    // page beside it, in the GPS data. The next run puts the device's own
    // pages back: the flash is a clean update's, client page and settings
    // included.
    const std::pair<uint32_t, uint32_t> flips[] = {{0, 0}, {0, 0x210}, {1, 0x100}};
    for (auto [skip, at] : flips) {
        SCOPED_TRACE("flip at " + std::to_string(at) + " of write " + std::to_string(skip));
        Start("p502-l5");
        SimFault flip = {SIM_FAULT_FLIP_BYTE, CMD_WRITE, skip, 1, at};
        SimDevice_setFault(sim_, &flip);
        auto tool = Run({"--package", file, "--verify"}, 1000);
        EXPECT_EQ(tool->Wait(), 1) << tool->err;
        SimDevice_setFault(sim_, nullptr);
        tool = Run({"--package", file});
        EXPECT_EQ(tool->Wait(), 0) << tool->err;
        EXPECT_TRUE(Flash() == clean);
        if (skip == 0) {
            EXPECT_NE(tool->err.find("were put back"), std::string::npos) << tool->err;
        }
    }
    // Nothing is kept once an update succeeded.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("data/morvane/device-pages")));
    // Ctrl-C in the middle of the write.
    Start("p502-l5");
    SimFault slow = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 0, 0, 200};
    SimDevice_setFault(sim_, &slow);
    auto tool = Run({"--package", file});
    ASSERT_TRUE(tool->ReadUntil("已更新")) << tool->out;
    tool->Signal(SIGINT);
    EXPECT_EQ(tool->Wait(), 8);
    SimDevice_setFault(sim_, nullptr);
    tool = Run({"--package", file});
    EXPECT_EQ(tool->Wait(), 0) << tool->err;
    EXPECT_TRUE(Flash() == clean);
}

TEST_F(UpdateCommand, VerifyFindsAByteTheDeviceChanged) {
    std::string file = PackageFile(FullPackage(), "full.dkv");
    // The device keeps the GPS data with one byte inverted and says nothing.
    SimFault flip = {SIM_FAULT_FLIP_BYTE, CMD_WRITE, 1, 1, 0x1234};
    SimDevice_setFault(sim_, &flip);
    auto tool = Run({"--package", file, "--verify"});
    EXPECT_EQ(tool->Wait(), 1) << tool->out << tool->err;
    EXPECT_EQ(tool->LastLine(), "更新失败！  -12");
    // GPS goes after voice (0x21000, 5 sectors), radar mute (2) and the tool (1).
    EXPECT_NE(tool->err.find("write gps data: read-back differs at 0x2A234"), std::string::npos)
        << tool->err;
    // A clean run with --verify, then kvtool verify against the package.
    SimDevice_setFault(sim_, nullptr);
    tool = Run({"--package", file, "--verify"});
    EXPECT_EQ(tool->Wait(), 0) << tool->err;
    tool = Run({"--package", file}, 30000, "verify");
    EXPECT_EQ(tool->Wait(), 0) << tool->err;
    SimDevice_clearReports(sim_);
    uint8_t byte = 0;
    ASSERT_EQ(SimDevice_readFlash(sim_, 0x9010, &byte, 1), 1);
    byte ^= 0x40;
    ASSERT_EQ(SimDevice_writeFlash(sim_, 0x9010, &byte, 1), 1);
    tool = Run({"--package", file}, 30000, "verify");
    EXPECT_EQ(tool->Wait(), 1);
    EXPECT_NE(tool->err.find("program: read-back differs at 0x9010"), std::string::npos)
        << tool->err;
    EXPECT_EQ(Writes(), 0);
}

TEST_F(UpdateCommand, VerifyOfAPackageThatNeededProvinces) {
    std::string file = PackageFile(ProvincePackage(), "prov.dkv");
    auto tool = Run({"--package", file, "--provinces", "北京,上海"});
    ASSERT_EQ(tool->Wait(), 0) << tool->err;
    tool = Run({"--package", file}, 30000, "verify");
    EXPECT_EQ(tool->Wait(), 6);
    tool = Run({"--package", file, "--provinces", "北京,上海"}, 30000, "verify");
    EXPECT_EQ(tool->Wait(), 0) << tool->err;
    tool = Run({"--package", file, "--provinces", "北京"}, 30000, "verify");
    EXPECT_EQ(tool->Wait(), 1) << tool->err;
    EXPECT_NE(tool->err.find("differs"), std::string::npos) << tool->err;
}

// One writer per device: what comes while another holds the device is
// refused at once with "device busy" and sends nothing.
TEST_F(UpdateCommand, ASecondWriterIsRefusedWhileTheFirstRuns) {
    std::string file = PackageFile(FullPackage(), "full.dkv");
    const std::vector<uint8_t> clean = CleanFlash(file);
    // The first update's GPS write is answered only after some seconds: it
    // holds the device meanwhile.
    SimFault slow = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 1, 1, 8000};
    SimDevice_setFault(sim_, &slow);
    auto first = Run({"--package", file});
    ASSERT_TRUE(first->ReadUntil("已更新")) << first->out;
    auto second = Run({"--package", file}, 30000, "update");
    EXPECT_EQ(second->Wait(), 10) << second->err;
    EXPECT_NE(second->err.find("device busy"), std::string::npos) << second->err;
    auto config = std::make_unique<Tool>(
        std::vector<std::string>{"config", "set", "--device", "sim:" + dir_.file("dev.sock"),
                                 "--time-zone", "3", "--yes"},
        std::vector<std::string>{"TMPDIR=" + dir_.path()}, dir_.file("config-stderr.txt"));
    EXPECT_EQ(config->Wait(), 10) << config->err;
    EXPECT_NE(config->err.find("device busy"), std::string::npos) << config->err;
    EXPECT_EQ(first->Wait(), 0) << first->err;
    EXPECT_TRUE(Flash() == clean); // only the first wrote
    // Once the first has ended the device is free again.
    auto info = Run({}, 30000, "info");
    EXPECT_EQ(info->Wait(), 0) << info->err;
}

TEST_F(UpdateCommand, AHeldLockRefusesEveryDeviceCommand) {
    int32_t fd = -1;
    ASSERT_EQ(DeviceLock_acquire(("sim:" + dir_.file("dev.sock")).c_str(), &fd), DEVICE_LOCK_OK);
    SimDevice_clearReports(sim_);
    const std::vector<std::vector<std::string>> commands = {
        {"update", "--package", PackageFile(FullPackage(), "full.dkv")},
        {"info"},
        {"report", dir_.file("report.txt")},
        {"config", "show"},
        {"verify", "--package", dir_.file("full.dkv")},
    };
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0]);
        args.insert(args.begin() + (args[0] == "config" ? 2 : 1),
                    {"--device", "sim:" + dir_.file("dev.sock")});
        Tool tool(args, {"TMPDIR=" + dir_.path()}, dir_.file("busy-stderr.txt"));
        EXPECT_EQ(tool.Wait(), 10) << tool.err;
        EXPECT_NE(tool.err.find("device busy"), std::string::npos) << tool.err;
    }
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
    DeviceLock_release(&fd);
}

} // namespace
