// The real morvane window on an X server of its own (Xvfb) following an
// emulated device through udev: its captions on arrival and removal, and the
// storage drive it asks to switch at start-up. Pictures of each state go to
// the screenshot folder.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/real_stack/real_stack_fixture.h"
#include "tests/support/child_process.h"

namespace {

const std::string kCaption = "数据更新服务";

// A program started without the test bed: the X server and the X tools
// need no emulated devices.
std::vector<std::string> Bare(std::vector<std::string> command) {
    command.insert(command.begin(), {"-u", "LD_PRELOAD", "-u", "UMOCKDEV_DIR"});
    return command;
}

class WindowRealStack : public RealStackTest {
protected:
    void SetUp() override {
        RealStackTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0)
                << tool << " is missing: scripts/common.sh installs it";
        }
        ASSERT_EQ(mkdir(dir_.file("run").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir_.file("tmp").c_str(), 0700), 0);
        xvfb_ = std::make_unique<ChildProcess>(
            "/usr/bin/env",
            Bare({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}),
            std::vector<std::string>{}, dir_.file("xvfb.err"));
        std::string number = xvfb_->ReadLine(60);
        while (!number.empty() && number.back() == '\n') {
            number.pop_back();
        }
        ASSERT_FALSE(number.empty()) << ReadWholeFile(dir_.file("xvfb.err"));
        display_ = ":" + number;
        ASSERT_EQ(X("mkdir -p " + std::string(KV_SCREENSHOT_DIR)), 0);
    }

    void TearDown() override {
        if (morvane_) {
            morvane_->Signal(SIGTERM);
            morvane_->Wait();
        }
        if (xvfb_) {
            xvfb_->Signal(SIGTERM);
            xvfb_->Wait();
        }
        RealStackTest::TearDown();
    }

    // A shell command with this test's display, in a UTF-8 locale (xdotool
    // matches the Chinese caption only there); its exit code.
    int X(const std::string& command) {
        ChildProcess shell("/usr/bin/env",
                           Bare({"LC_ALL=C.UTF-8", "DISPLAY=" + display_, "sh", "-c", command}), {},
                           dir_.file("x.err"));
        return shell.Wait();
    }

    // Waits up to 30 s for a window whose whole name is `caption`, looking
    // every 50 ms (the storage drive's caption shows for 2 seconds only).
    bool WaitForCaption(const std::string& caption) {
        return X("timeout 30 sh -c 'until xdotool search --name \"^" + caption +
                 "$\" >/dev/null; do sleep 0.05; done'") == 0;
    }

    void Picture(const std::string& name) {
        EXPECT_EQ(X("import -window \"$(xdotool search --name '^" + kCaption + "' | head -n 1)\" " +
                    std::string(KV_SCREENSHOT_DIR) + "/" + name + ".png"),
                  0);
    }

    void StartWindow() {
        morvane_ = std::make_unique<ChildProcess>(
            MORVANE_PATH, std::vector<std::string>{"--lang", "zh"},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir_.file("run"),
                                     "TMPDIR=" + dir_.file("tmp"), "KV_VERSION_HOST=127.0.0.1:9",
                                     "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_},
            dir_.file("morvane.err"));
        ASSERT_TRUE(morvane_->ReadUntil("morvane: window open"))
            << ReadWholeFile(dir_.file("morvane.err"));
    }

    std::string Log() { return ReadWholeFile(dir_.file("morvane.err")); }

    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> morvane_;
    std::string display_;
};

const std::string kNoDevice = kCaption + "   未连接硬件！";
const std::string kConnected = kCaption + "   连接成功！   当前版本：20240315";

TEST_F(WindowRealStack, TheCaptionFollowsTheDevice) {
    SimDevice* sim = StartSim();
    StartWindow();
    ASSERT_TRUE(WaitForCaption(kNoDevice)) << Log();
    Picture("real_stack_no_device");
    EmulatedBed::Hid* device = Plug();
    ASSERT_TRUE(WaitForCaption(kConnected)) << Log();
    Picture("real_stack_connected");
    bed_->Unplug(device);
    ASSERT_TRUE(WaitForCaption(kNoDevice)) << Log();
    Plug(Replugged(), sim);
    ASSERT_TRUE(WaitForCaption(kConnected)) << Log();
    morvane_->Signal(SIGTERM);
    EXPECT_EQ(morvane_->Wait(), 0) << Log();
    morvane_.reset();
}

TEST_F(WindowRealStack, AStorageDriveAtStartIsAskedToSwitchAndThenConnected) {
    const std::string drive = dir_.file("drive");
    ASSERT_EQ(mkdir(drive.c_str(), 0700), 0);
    SimDevice* sim = StartSim("dev.sock", "p502-l5", drive.c_str());
    DriveSetup setup;
    setup.mountPoint = drive;
    EmulatedBed::Drive* storage = bed_->PlugDrive(setup, true);
    StartWindow();
    // Shown until the delayed scan, 2 seconds after the start.
    ASSERT_TRUE(WaitForCaption(kCaption + "    正在连接...")) << Log();
    Picture("real_stack_connecting");
    EXPECT_EQ(ReadWholeFile(drive + "/1.txt"), "HIDMODE");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!SimDevice_isHid(sim) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(SimDevice_isHid(sim));
    bed_->UnplugDrive(storage);
    Plug({}, sim);
    ASSERT_TRUE(WaitForCaption(kConnected)) << Log();
}

} // namespace
