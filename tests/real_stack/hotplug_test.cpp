// Arrivals and removals through libudev's monitor, on emulated devices: the
// device watcher, kvtool watch, and the session that the window stands on
// (connect on arrival, close on removal, an unplug during an update), and the
// storage drive of the same family that is asked to switch to HID mode.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/cdrom.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "common_z85/device_events.h"
#include "common_z85/device_lock.h"
#include "common_z85/device_match.h"
#include "common_z85/hid_link.h"
#include "common_z85/storage_probe.h"
#include "core/log.h"
#include "package/package_writer.h"
#include "session/update_session.h"
#include "session/update_texts.h"
#include "tests/real_stack/real_stack_fixture.h"
#include "tests/session/workflow_fixture.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Events of a watcher, collected on its thread.
class EventLog {
public:
    static void Collect(void* self, const DeviceEvent* event) {
        auto* log = static_cast<EventLog*>(self);
        std::lock_guard<std::mutex> guard(log->lock_);
        log->events_.push_back(*event);
        log->arrived_.notify_all();
    }
    // Waits up to 10 s for an event of `kind` and `classId`; it and those
    // before it are taken.
    bool Next(int32_t kind, const std::string& classId, DeviceEvent* out) {
        std::unique_lock<std::mutex> guard(lock_);
        const auto end = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            while (!events_.empty()) {
                DeviceEvent e = events_.front();
                events_.pop_front();
                if (e.kind == kind && classId == e.classId) {
                    *out = e;
                    return true;
                }
            }
            if (arrived_.wait_until(guard, end) == std::cv_status::timeout) {
                return false;
            }
        }
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<DeviceEvent> events_;
};

// The front end's queue, run by the test thread (its user-interface thread).
class Queue : public UiDispatcher {
public:
    void Post(std::function<void()> call) override {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
        arrived_.notify_all();
    }
    bool RunUntil(const std::function<bool()>& done, int seconds = 30) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> guard(lock_);
                if (calls_.empty() &&
                    !arrived_.wait_until(guard, end, [&] { return !calls_.empty(); })) {
                    return done();
                }
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
        }
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> calls_;
};

// Records the views and messages the session shows.
class Host : public UpdateHost {
public:
    void SetProgressText(const std::string&) override {}
    void SetProgressRange(int32_t, int32_t) override {}
    void SetProgressPos(int32_t) override {}
    int32_t SelectProvinces(const UpdatePackage*, uint32_t, int32_t*, int32_t*) override {
        return 1;
    }
    void ShowMessage(const std::string& gbkText, const std::string&, MessageIcon) override {
        messages.push_back(gbkText);
    }
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    void CancelQuestions() override {}
    void ShowSessionView(const SessionView& view) override { caption = view.captionState; }

    int32_t caption = -1;
    std::vector<std::string> messages;
};

class HotPlug : public RealStackTest {
protected:
    void SetUp() override {
        RealStackTest::SetUp();
        LogSetSink(nullptr, nullptr);
    }
    void TearDown() override {
        session_.reset();
        RealStackTest::TearDown();
        LogSetSink(ConsoleLogSink, nullptr);
    }

    // The session as the window runs it: the watcher, the start-up rule and
    // the rules for its events, with the system's paths (all emulated).
    void StartSession() {
        SessionOptions options;
        options.checkVersionOnConnect = 0;
        session_ = std::make_unique<UpdateSession>(host_, queue_, options);
        session_->Start();
        ASSERT_NE(session_->WatchSources() & DEVICE_SOURCE_UDEV, 0u);
    }
    bool CaptionBecomes(int32_t caption, int seconds = 30) {
        return queue_.RunUntil([&] { return host_.caption == caption; }, seconds);
    }

    std::string PackageFile() {
        PackageRecipe recipe = FullPackage();
        for (int section : {PACKAGE_SECTION_GPS1, PACKAGE_SECTION_VOICE1}) {
            std::vector<uint8_t> bytes = TestBytes(8192, 40 + section);
            SetPlainBuildTime(section, &bytes, kPackageTime);
            recipe.sections[section] = bytes;
        }
        std::string path = dir_.file("small.dkv");
        std::string error;
        EXPECT_EQ(WritePackageFile(recipe, path.c_str(), &error), 1) << error;
        return path;
    }

    Queue queue_;
    Host host_;
    std::unique_ptr<UpdateSession> session_;
};

TEST_F(HotPlug, ArrivalRemovalAndReplugReachTheWatcher) {
    StartSim();
    DeviceWatcherConfig config;
    DeviceWatcher_defaultConfig(&config);
    config.mountTable = "";
    config.simDir = "";
    EventLog log;
    DeviceWatcher* watcher = nullptr;
    ASSERT_EQ(RegisterDeviceEvents(&config, EventLog::Collect, &log, &watcher), 1);
    ASSERT_EQ(DeviceWatcher_sources(watcher), static_cast<uint32_t>(DEVICE_SOURCE_UDEV));

    EmulatedBed::Hid* device = Plug();
    DeviceEvent e;
    ASSERT_TRUE(log.Next(DEVICE_EVENT_ARRIVAL, "hidraw", &e));
    EXPECT_EQ(e.deviceClass, DEVICE_CLASS_HID);
    EXPECT_EQ(std::string(e.name), device->sysPath);
    EXPECT_STREQ(e.node, "/dev/hidraw0");
    EXPECT_EQ(HidMatchesDevice(e.name), 1);
    bed_->Unplug(device);
    ASSERT_TRUE(log.Next(DEVICE_EVENT_REMOVAL, "hidraw", &e));
    EXPECT_EQ(std::string(e.name), device->sysPath);
    EXPECT_EQ(HidMatchesDevice(e.name), 1);
    Plug(Replugged());
    ASSERT_TRUE(log.Next(DEVICE_EVENT_ARRIVAL, "hidraw", &e));
    EXPECT_STREQ(e.node, "/dev/hidraw1");
    EXPECT_EQ(HidMatchesDevice(e.name), 1);
    DeviceWatcher_stop(watcher);

    // Where udev's control file is missing, udev counts as not running.
    config.udevControl = "/nonexistent/udev/control";
    EXPECT_EQ(RegisterDeviceEvents(&config, EventLog::Collect, &log, &watcher), 0);
    EXPECT_EQ(watcher, nullptr);
}

TEST_F(HotPlug, KvtoolWatchSeesTheDeviceComeAndGo) {
    StartSim();
    ChildProcess watch(KVTOOL_PATH, {"watch"}, {}, dir_.file("watch.err"));
    ASSERT_TRUE(watch.ReadUntil("watching: udev (hidraw, block); mounts")) << watch.out;
    EmulatedBed::Hid* device = Plug();
    ASSERT_TRUE(watch.ReadUntil("arrival class 4 (HID) hidraw " + device->sysPath +
                                " [/dev/hidraw0] device\n"))
        << watch.out;
    bed_->Unplug(device);
    ASSERT_TRUE(watch.ReadUntil("removal class 4 (HID) hidraw " + device->sysPath)) << watch.out;
    Plug(Replugged());
    ASSERT_TRUE(watch.ReadUntil("[/dev/hidraw1] device\n")) << watch.out;
    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.Wait(), 0) << watch.err;
}

TEST_F(HotPlug, TheSessionFollowsTheDeviceAndAnUnplugFailsTheUpdateClosed) {
    SimDevice* sim = StartSim();
    StartSession();
    EXPECT_EQ(host_.caption, SESSION_CAPTION_NO_DEVICE);
    EmulatedBed::Hid* device = Plug();
    ASSERT_TRUE(CaptionBecomes(SESSION_CAPTION_CONNECTED));
    EXPECT_STREQ(HidLink_path(session_->Device()->channel->link), "/dev/hidraw0");

    // The device goes in the middle of the write.
    const std::string file = PackageFile();
    session_->OnOpen(file);
    bed_->UnplugAfterReports(device, 150);
    ASSERT_EQ(session_->OnUpdate(), ON_UPDATE_STARTED);
    ASSERT_TRUE(queue_.RunUntil([&] { return !session_->IsUpdateRunning(); }));
    UpdateResult result = session_->LastUpdateResult();
    EXPECT_EQ(result.outcome, UPDATE_OUTCOME_FAILED);
    EXPECT_NE(result.step.find("writing"), std::string::npos) << result.step;
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].rfind(UPDATE_TEXT_FAILED, 0), 0u);
    // The lock is given back; the held removal closes the link.
    ASSERT_TRUE(CaptionBecomes(SESSION_CAPTION_NO_DEVICE));
    EXPECT_EQ(KV_Machine_isLocked(session_->Device()), 0);

    // Plugged again under another node: connected, and the next update mends it.
    Plug(Replugged(), sim);
    ASSERT_TRUE(CaptionBecomes(SESSION_CAPTION_CONNECTED));
    EXPECT_STREQ(HidLink_path(session_->Device()->channel->link), "/dev/hidraw1");
    ASSERT_EQ(session_->OnUpdate(), ON_UPDATE_STARTED);
    ASSERT_TRUE(queue_.RunUntil([&] { return !session_->IsUpdateRunning(); }));
    EXPECT_EQ(session_->LastUpdateResult().outcome, UPDATE_OUTCOME_OK)
        << session_->LastUpdateResult().step;
    session_.reset();

    SimDevice* clean = StartSim("clean.sock");
    ChildProcess tool(KVTOOL_PATH,
                      {"update", "--package", file, "--device", "sim:" + SimSocket("clean.sock")},
                      {"TMPDIR=" + dir_.path()}, dir_.file("clean.err"));
    ASSERT_EQ(tool.Wait(), 0) << tool.err;
    EXPECT_TRUE(Flash(sim) == Flash(clean));
}

// ---- The storage drive -----------------------------------------------------------

class StorageDrive : public HotPlug {
protected:
    void SetUp() override {
        HotPlug::SetUp();
        if (IsSkipped()) {
            return;
        }
        drive_ = dir_.file("drive");
        ASSERT_EQ(mkdir(drive_.c_str(), 0700), 0);
        setup_.mountPoint = drive_;
    }
    // A device in storage mode: its drive is the folder; it comes up as the
    // HID device once the switch file is written there.
    SimDevice* StartStorageDevice() { return StartSim("dev.sock", "p502-l5", drive_.c_str()); }
    bool WaitForHid(SimDevice* sim) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!SimDevice_isHid(sim) && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return SimDevice_isHid(sim) != 0;
    }
    int Ejects() {
        int n = 0;
        for (unsigned long request : bed_->DiskRequests()) {
            n += request == CDROMEJECT;
        }
        return n;
    }

    std::string drive_;
    DriveSetup setup_;
};

TEST_F(StorageDrive, TheProbeWritesTheSwitchFileAndEjects) {
    // A drive of another maker is left alone.
    DriveSetup other = setup_;
    other.vendor = "SanDisk ";
    EmulatedBed::Drive* foreign = bed_->PlugDrive(other, true);
    EXPECT_EQ(KV_Machine_probeStorageDevice(nullptr), 0);
    EXPECT_EQ(Ejects(), 0);
    EXPECT_EQ(ReadWholeFile(drive_ + "/1.txt"), "");
    bed_->UnplugDrive(foreign);

    // Ours, not mounted yet: left until it is.
    SimDevice* sim = StartStorageDevice();
    EmulatedBed::Drive* drive = bed_->PlugDrive(setup_, false);
    EXPECT_EQ(KV_Machine_probeStorageDevice(nullptr), 0);
    bed_->UnplugDrive(drive);
    // Mounted: the file, then the eject request on the disk's node.
    bed_->PlugDrive(setup_, true);
    EXPECT_EQ(KV_Machine_probeStorageDevice(nullptr), 1);
    EXPECT_EQ(ReadWholeFile(drive_ + "/1.txt"), "HIDMODE");
    EXPECT_EQ(Ejects(), 1);
    EXPECT_TRUE(WaitForHid(sim));
}

TEST_F(StorageDrive, TheSessionConnectsTheDeviceAfterItsSwitch) {
    SimDevice* sim = StartStorageDevice();
    EmulatedBed::Drive* drive = bed_->PlugDrive(setup_, true);
    // The start-up rule: the drive is asked to switch, the caption says so.
    StartSession();
    EXPECT_EQ(host_.caption, SESSION_CAPTION_CONNECTING);
    ASSERT_TRUE(WaitForHid(sim));
    // The device leaves as a drive and comes back as the HID device.
    bed_->UnplugDrive(drive);
    EmulatedBed::Hid* device = Plug();
    ASSERT_TRUE(CaptionBecomes(SESSION_CAPTION_CONNECTED));

    // Unplugged and plugged in again as a drive while the session runs: the
    // mounted volume is probed, the caption says it connects, the HID
    // arrival connects it.
    bed_->Unplug(device);
    ASSERT_TRUE(CaptionBecomes(SESSION_CAPTION_NO_DEVICE));
    SimDevice_stop(sim);
    sims_.clear();
    ASSERT_EQ(unlink((drive_ + "/1.txt").c_str()), 0);
    sim = StartStorageDevice();
    drive = bed_->PlugDrive(setup_, true);
    ASSERT_TRUE(CaptionBecomes(SESSION_CAPTION_CONNECTING));
    ASSERT_TRUE(WaitForHid(sim));
    EXPECT_EQ(Ejects(), 2);
    bed_->UnplugDrive(drive);
    Plug(Replugged(), sim);
    ASSERT_TRUE(CaptionBecomes(SESSION_CAPTION_CONNECTED));
}

} // namespace
