// The inputs the device-side fuzz target found, replayed against the real
// programs: kvsim becomes the device the input describes (--device-image),
// and kvtool info and kvtool update run against it. Each ends with a clear
// error or a correct result, and kvsim's log shows no erase or write beyond
// the flash size the device claims.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/le.h"
#include "net/brand_table.h"
#include "package/package_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kRegressions = std::string(KV_SOURCE_DIR) + "/fuzz/corpus/fuzz_device/";

std::vector<std::string> RegressionImages() {
    std::vector<std::string> names;
    DIR* dir = opendir(kRegressions.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("regression_", 0) == 0) {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

bool WaitForPath(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// kvsim as the device of one image, logging every command.
class ImageDevice {
public:
    ImageDevice(const TempDir& dir, const std::string& image)
        : socket_(dir.file("dev.sock")),
          kvsim_(KVSIM_PATH, {"--socket", socket_, "--device-image", image}, {}) {}
    ~ImageDevice() { Stop(); }

    bool Ready() { return kvsim_.ReadUntil("plugged in") && WaitForPath(socket_); }
    std::string Path() const { return "sim:" + socket_; }
    // Stops kvsim; its whole log.
    std::string Stop() {
        if (!stopped_) {
            kvsim_.Signal(SIGTERM);
            kvsim_.Wait();
            stopped_ = true;
        }
        return kvsim_.out;
    }

private:
    std::string socket_;
    ChildProcess kvsim_;
    bool stopped_ = false;
};

ToolRun Kvtool(const TempDir& dir, const std::string& args) {
    return RunShellCommand("TMPDIR=" + dir.path() + " KV_HID_TIMEOUT_MS=5000 " + KVTOOL_PATH + " " +
                               args,
                           dir.file("stderr.txt"));
}

std::string Package(const TempDir& dir, bool programOnly) {
    PackageRecipe r;
    r.label = BRAND_LABEL;
    r.program.present = true;
    ProgramEntryRecipe entry;
    entry.boardId = BoardIdFromText("ZZ01");
    entry.options[3] = 1; // the upper settings home
    entry.image.assign(700, 0x5A);
    r.program.entries.push_back(entry);
    if (!programOnly) {
        r.sections[PACKAGE_SECTION_BOOT].assign(520, 0x11);
        r.sections[PACKAGE_SECTION_VOICE1].assign(600, 0x22);
        r.sections[PACKAGE_SECTION_GPS1].assign(800, 0x33);
        r.sections[PACKAGE_SECTION_RADAR_MUTE].assign(304, 0x44);
    }
    std::string path = dir.file(programOnly ? "program.dkv" : "full.dkv");
    std::string error;
    EXPECT_EQ(WritePackageFile(r, path.c_str(), &error), 1) << error;
    return path;
}

// Every erase and write in kvsim's log ends within the claimed flash.
void ExpectChangesWithin(const std::string& log, uint32_t claimed) {
    const std::regex change("(write|erase) 0x([0-9A-F]+)\\+0x([0-9A-F]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), change);
         it != std::sregex_iterator(); ++it) {
        uint64_t address = std::stoull((*it)[2].str(), nullptr, 16);
        uint64_t length = std::stoull((*it)[3].str(), nullptr, 16);
        EXPECT_LE(address + length, claimed) << (*it)[0].str();
    }
}

bool IsKvtoolExit(int code) { return code >= 0 && code <= 10; }

TEST(HostileDevice, EveryFoundImageEndsInAClearErrorOrACorrectResult) {
    const std::vector<std::string> images = RegressionImages();
    ASSERT_FALSE(images.empty()) << kRegressions;
    for (const std::string& name : images) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string image = kRegressions + name;
        std::string bytes = ReadWholeFile(image);
        ASSERT_GE(bytes.size(), 8u);
        const uint32_t claimed = LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
        const std::string full = Package(dir, false);
        const std::string program = Package(dir, true);
        ImageDevice device(dir, image);
        ASSERT_TRUE(device.Ready());
        const std::string on = " --device " + device.Path();
        for (const std::string& args :
             {"info" + on, "info --json" + on, "report " + dir.file("r.txt") + on,
              "config show" + on, "update --yes --package " + full + on,
              "update --yes --package " + program + on}) {
            SCOPED_TRACE(args);
            ToolRun run = Kvtool(dir, args);
            EXPECT_TRUE(IsKvtoolExit(run.exitCode)) << run.exitCode << run.err;
            // A failure says why (on stderr, or as the update's last line,
            // "数据已超过长度！  1" for data that do not fit); a success is told.
            const bool updated = run.out.find("更新成功！") != std::string::npos;
            if (run.exitCode != 0) {
                EXPECT_FALSE(updated) << run.out;
                EXPECT_FALSE(run.err.empty() && run.out.empty()) << run.exitCode;
            } else if (args.rfind("update", 0) == 0) {
                EXPECT_TRUE(updated) << run.out;
            }
        }
        ExpectChangesWithin(device.Stop(), claimed);
    }
}

// The first finding: an erased device that claims 255 bytes of flash. Its
// information reads as it is; the program that goes to 0x8000 is refused
// before anything is sent, and the update says why.
TEST(HostileDevice, ADeviceClaimingAlmostNoFlashIsReadButNeverWritten) {
    TempDir dir;
    ImageDevice device(dir, kRegressions + "regression_program_beyond_claimed_flash.img");
    ASSERT_TRUE(device.Ready());
    const std::string on = " --device " + device.Path();
    ToolRun info = Kvtool(dir, "info" + on);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("flash size        255\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("settings at       none"), std::string::npos) << info.out;

    ToolRun update = Kvtool(dir, "update --yes --package " + Package(dir, true) + on);
    EXPECT_EQ(update.exitCode, 1) << update.err;
    EXPECT_NE(update.err.find("beyond the flash size the device reported"), std::string::npos)
        << update.err;
    EXPECT_NE(update.out.find("更新失败！  -3"), std::string::npos) << update.out;
    const std::string log = device.Stop();
    EXPECT_EQ(log.find("write 0x"), std::string::npos) << log;
    EXPECT_EQ(log.find("erase 0x"), std::string::npos) << log;
}

} // namespace
