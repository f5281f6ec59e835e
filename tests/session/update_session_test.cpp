// The update session: its view decisions as a table, and, against a simulated
// device, the hold-back of device events during an update and the bounds of
// Close. The test thread plays the front end's user-interface thread.
#include "session/update_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common_z85/device_enum.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_protocol.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/text_codec.h"
#include "session/update_texts.h"
#include "sim/sim_device.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/session/workflow_fixture.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- The view, as a table -------------------------------------------------------

struct ViewCase {
    // Names the row in the failure output through SCOPED_TRACE.
    const char* name;
    SessionState state;
    std::string caption; // UTF-8
    bool configure;
    bool update;
    bool open;
    std::string status;
};

// Builds a connected state with the data date 2024-03-15. Year 0 plays a device without data:
// month and day stay set, so the view has to go by the year when it leaves the version number out.
SessionState Connected(int32_t year = 2024) {
    SessionState s;
    s.caption = SESSION_CAPTION_CONNECTED;
    s.connected = 1;
    s.dataStamp.year = static_cast<uint16_t>(year);
    s.dataStamp.month = 3;
    s.dataStamp.day = 15;
    return s;
}

TEST(SessionView, DecisionsOfEveryState) {
    const std::string title = "数据更新服务";
    SessionState startup;
    SessionState storage;
    storage.caption = SESSION_CAPTION_CONNECTING;
    SessionState none;
    none.caption = SESSION_CAPTION_NO_DEVICE;
    // A package is announced although no device is there, which shows that the update button needs
    // the connection as well as something to write.
    none.packageAnnounced = 1;
    SessionState noAccess;
    noAccess.caption = SESSION_CAPTION_NO_ACCESS;
    SessionState bare = Connected();
    SessionState withFile = Connected();
    withFile.localPackagePath = "/home/u/数据.dkv";
    withFile.status = SESSION_STATUS_PACKAGE_FILE;
    SessionState announced = Connected();
    announced.packageAnnounced = 1;
    announced.status = SESSION_STATUS_NET_VERSION;
    announced.netVersion = 20240601;
    SessionState checking = Connected();
    checking.versionCheckRunning = 1;
    checking.status = SESSION_STATUS_FETCHING;
    SessionState checkFailed = Connected(0);
    checkFailed.status = SESSION_STATUS_CHECK_FAILED;
    SessionState startError = Connected();
    startError.status = SESSION_STATUS_START_ERROR;
    startError.startError = "Failed to parse the URL: x\n";
    SessionState updating = announced;
    // Copied from the announced state, where the update button is enabled, so the running flag
    // alone accounts for the disabled buttons in this row.
    updating.updateRunning = 1;
    SessionState downloaded = updating;
    // Once the download has ended, opening another file is allowed again, while update and
    // configure stay disabled until the update is over.
    downloaded.updateDownloadEnded = 1;
    SessionState refused = withFile;
    // The state stays connected and keeps its package file. The view must hide the connection and
    // disable both device buttons, yet still show the file's path in the status line.
    refused.clientRefused = 1;

    const std::string connected = title + "   连接成功！   当前版本：20240315";
    const ViewCase cases[] = {
        {"start-up", startup, title, false, false, true, ""},
        {"storage drive seen", storage, title + "    正在连接...", false, false, true, ""},
        {"no device", none, title + "   未连接硬件！", false, false, true, ""},
        {"no access", noAccess, title + GbkToUtf8(KV_Machine_findResultCaption(KV_FIND_NO_ACCESS)),
         false, false, true, ""},
        {"connected, nothing to write", bare, connected, true, false, true, ""},
        {"connected with a package file", withFile, connected, true, true, true,
         "/home/u/数据.dkv"},
        {"connected, package announced", announced, connected, true, true, true,
         "网络版本号：20240601"},
        {"version check running", checking, connected, true, false, false,
         "正在获取网络版本，请稍候..."},
        {"check failed, device without data", checkFailed, title + "   连接成功！   当前版本：",
         true, false, true, "获取版本失败！请使用本地文件更新！"},
        {"downloader could not start", startError, connected, true, false, true,
         "Failed to parse the URL: x\n"},
        {"update running", updating, connected, false, false, false, "网络版本号：20240601"},
        {"update running, download ended", downloaded, connected, false, false, true,
         "网络版本号：20240601"},
        {"refused client: shown as no device", refused, title + "   未连接硬件！", false, false,
         true, "/home/u/数据.dkv"},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionView v = SessionViewOf(c.state);
        // A refused client is the one case where the view's caption state differs from the state's
        // own, so the expected value is worked out here rather than kept in the table.
        EXPECT_EQ(v.captionState,
                  c.state.clientRefused ? SESSION_CAPTION_NO_DEVICE : c.state.caption);
        EXPECT_EQ(v.caption, c.caption);
        EXPECT_EQ(v.configureEnabled, c.configure);
        EXPECT_EQ(v.updateEnabled, c.update);
        EXPECT_EQ(v.openEnabled, c.open);
        EXPECT_TRUE(v.closeEnabled);
        EXPECT_EQ(v.statusLine, c.status);
    }
}

// ---- Against a simulated device ----------------------------------------------------

// The front end's queue: the test thread runs it and waits on it.
class TestDispatcher : public UiDispatcher {
public:
    // May be called from the update's worker thread as well as from the test thread. The lock
    // covers just the queue, and the waiter is woken after it is released, so it does not wake
    // into a held mutex.
    void Post(std::function<void()> call) override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            calls_.push_back(std::move(call));
        }
        arrived_.notify_all();
    }

    // Runs calls until `done` holds (true) or `limit` passed (false).
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
        // The deadline is fixed once for the whole run, but it is looked at only while the queue
        // is empty. A call that blocks, or a steady stream of calls, can therefore take longer
        // than the limit.
        const auto end = Clock::now() + limit;
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(lock_);
                while (calls_.empty()) {
                    // Here done runs with lock_ held. A condition that posted a call would lock
                    // the same mutex twice, so conditions passed in must only look at state.
                    if (done()) {
                        return true;
                    }
                    // A timeout counts only if the queue is still empty; a call that arrived right
                    // at the deadline is still run.
                    if (arrived_.wait_until(lock, end) == std::cv_status::timeout &&
                        calls_.empty()) {
                        return done();
                    }
                }
                // The call is taken out under the lock and run after the lock is released, because
                // session code may post again from inside it.
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
            // Checking after each single call stops the run at the first moment the condition
            // holds. Later calls stay queued, which the test of a waiting question depends on.
            if (done()) {
                return true;
            }
        }
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> calls_;
};

// Records what the session shows; the hooks run inside the calls (test thread).
class RecordingHost : public UpdateHost {
public:
    void SetProgressText(const std::string& gbkText) override { texts.push_back(gbkText); }
    void SetProgressRange(int32_t, int32_t) override {}
    // Tests use this hook to act in the middle of a write. It runs inside a dispatched call, so it
    // may call the session as the user-interface thread would.
    void SetProgressPos(int32_t pos) override {
        if (onPos) {
            onPos(pos);
        }
    }
    // The request is counted before the hook runs, so it is recorded even when the hook closes the
    // session. Without a hook the answer is 1, with nothing selected.
    int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                            int32_t selection[PROVINCE_COUNT]) override {
        ++provinceRequests;
        return onProvinces ? onProvinces(package, capacity, confirmed, selection) : 1;
    }
    // The message is stored before the hook runs, so a hook that closes the session still leaves
    // it for the test to find.
    void ShowMessage(const std::string& gbkText, const std::string&, MessageIcon) override {
        messages.push_back(gbkText);
        if (onMessage) {
            onMessage();
        }
    }
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    void CancelQuestions() override { ++cancels; }
    void ShowSessionView(const SessionView& view) override { views.push_back(view); }

    std::vector<std::string> messages;
    std::vector<std::string> texts;
    std::vector<SessionView> views;
    int provinceRequests = 0;
    int cancels = 0;
    std::function<void(int32_t)> onPos;
    std::function<void()> onMessage;
    std::function<int32_t(const UpdatePackage*, uint32_t, int32_t*, int32_t*)> onProvinces;
};

// Builds a whole session on a simulated device in a temporary folder. The worker posts to
// dispatcher_, the test thread runs those calls in RunUntil, and host_ records what they show.
class UpdateSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogSetSink(nullptr, nullptr);
        HidLink_setReadTimeoutMs(GenerousTimeoutMs());
        FolderCreate(dir_.file("sim").c_str());
        FolderCreate(dir_.file("tmp").c_str());
        // The environment must be set before the device and the session start, so that the session
        // looks for simulated devices in the folder where socket_ lies. saveEnv keeps the old
        // values for TearDown.
        saveEnv("KV_SIM_DIR", dir_.file("sim"));
        saveEnv("TMPDIR", dir_.file("tmp"));
        StartDevice();
        SessionOptions options;
        // With the watcher off, device events come solely from the tests' own OnDeviceEvent calls,
        // so their moment is exact.
        options.watchDevices = 0;
        options.checkVersionOnConnect = 0;
        // The storage roots are paths in the temporary folder that nothing creates, so drives on
        // the machine running the test cannot change the result.
        options.storage = {sysRoot_.c_str(), mounts_.c_str(), devRoot_.c_str()};
        session_ = std::make_unique<UpdateSession>(host_, dispatcher_, options);
        ASSERT_EQ(session_->Start(), 1);
        // The tests start from a connected device; without this check they would fail later with
        // less telling errors.
        ASSERT_TRUE(session_->State().connected);
    }

    void TearDown() override {
        // The session goes first, while the simulator its link talks to still runs and before the
        // timeout and the environment are put back.
        session_.reset();
        SimDevice_stop(sim_);
        HidLink_setReadTimeoutMs(0);
        // Restoring in reverse order matters if a name was saved twice: the oldest value is then
        // written last and wins.
        for (auto it = env_.rbegin(); it != env_.rend(); ++it) {
            if (it->had) {
                SetEnvVar(it->name.c_str(), it->value.c_str());
            } else {
                UnsetEnvVar(it->name.c_str());
            }
        }
        LogSetSink(ConsoleLogSink, nullptr);
    }

    void saveEnv(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // The value is copied into a string before SetEnvVar runs, since a change of the
        // environment may invalidate the pointer from getenv. The had flag tells an unset variable
        // from an empty one.
        env_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        SetEnvVar(name.c_str(), value.c_str());
    }

    void StartDevice() {
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.socketPath = socket_.c_str();
        config.flashSize = kSmallFlash;
        config.preset = "p502-l5";
        int32_t error = 0;
        sim_ = SimDevice_start(&config, &error);
        ASSERT_NE(sim_, nullptr) << SimDevice_errorText(error);
    }

    // Describes the simulated device as an event source would, with "sim:" and the socket path as
    // name and node, so that the event refers to the device the session is connected to.
    DeviceEvent Event(int32_t kind) const {
        DeviceEvent e = {};
        e.kind = kind;
        e.deviceClass = DEVICE_CLASS_HID;
        std::snprintf(e.classId, sizeof e.classId, "sim");
        std::snprintf(e.name, sizeof e.name, "sim:%s", socket_.c_str());
        std::snprintf(e.node, sizeof e.node, "sim:%s", socket_.c_str());
        return e;
    }

    std::string PackageFile(const PackageRecipe& recipe, const std::string& name) {
        std::string path = dir_.file(name);
        std::string error;
        EXPECT_EQ(WritePackageFile(recipe, path.c_str(), &error), 1) << error;
        return path;
    }

    // Starts the update and runs the queue until it has ended.
    void RunUpdate() {
        // An ASSERT in a helper leaves only the helper, so callers still check the outcome
        // themselves.
        ASSERT_EQ(session_->OnUpdate(), ON_UPDATE_STARTED);
        ASSERT_TRUE(dispatcher_.RunUntil([&] { return !session_->IsUpdateRunning(); }));
    }

    // The pointer serves as the link's identity: as long as it stays the same, no scan has
    // replaced the connection. It is null after a removal.
    HidLink* Link() { return session_->Device()->channel->link; }

    struct SavedEnv {
        std::string name;
        bool had;
        std::string value;
    };
    // Members are built in this order, so dir_ has to stand before the path strings made from it.
    TempDir dir_;
    std::vector<SavedEnv> env_;
    std::string socket_ = dir_.file("sim/dev.sock");
    std::string sysRoot_ = dir_.file("sys");
    std::string mounts_ = dir_.file("mounts");
    std::string devRoot_ = dir_.file("dev");
    SimDevice* sim_ = nullptr;
    TestDispatcher dispatcher_;
    RecordingHost host_;
    // Declared last and so destroyed first: the session was given host_ and dispatcher_ and must
    // not outlive them.
    std::unique_ptr<UpdateSession> session_;
};

TEST_F(UpdateSessionTest, StartConnectsAndShowsTheDevice) {
    ASSERT_FALSE(host_.views.empty());
    const SessionView& view = host_.views.back();
    EXPECT_EQ(view.captionState, SESSION_CAPTION_CONNECTED);
    EXPECT_TRUE(view.configureEnabled);
    EXPECT_FALSE(view.updateEnabled); // nothing to write yet
    // Choosing a package file is the one thing missing here: with the device already connected, it
    // turns the update button on and puts the path in the status line.
    session_->OnOpen(PackageFile(FullPackage(), "full.dkv"));
    EXPECT_TRUE(host_.views.back().updateEnabled);
    EXPECT_EQ(host_.views.back().statusLine, dir_.file("full.dkv"));
    // Dropping a file that is no package changes nothing.
    EXPECT_FALSE(session_->OnDropFile(dir_.file("notes.txt")));
}

TEST_F(UpdateSessionTest, ArrivalDuringAnUpdateWaitsForItsEnd) {
    session_->OnOpen(PackageFile(FullPackage(), "full.dkv"));
    HidLink* workerLink = Link();
    bool sent = false;
    host_.onPos = [&](int32_t pos) {
        // A position above 0 means that data are already moving. The flag sends the event once,
        // although the hook runs at each position.
        if (pos > 0 && !sent) {
            sent = true;
            // A scan now would replace the link under the worker.
            session_->OnDeviceEvent(Event(DEVICE_EVENT_ARRIVAL));
            EXPECT_EQ(Link(), workerLink);
            EXPECT_EQ(session_->LastFind(), KV_FIND_CONNECTED);
        }
    };
    SimDevice_clearReports(sim_);
    RunUpdate();
    ASSERT_TRUE(sent);
    EXPECT_EQ(session_->LastUpdateResult().outcome, UPDATE_OUTCOME_OK);
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0], UPDATE_TEXT_SUCCESS);
    // Handled after the end: the scan connected again (a new link).
    EXPECT_TRUE(session_->State().connected);
    // The new link is checked for being there, not for a new address, since the allocator may hand
    // out the old address again.
    EXPECT_NE(Link(), nullptr);
    EXPECT_EQ(session_->State().caption, SESSION_CAPTION_CONNECTED);
    EXPECT_TRUE(host_.views.back().updateEnabled);
}

TEST_F(UpdateSessionTest, RemovalDuringAnUpdateCancelsItAndIsHandledAfterIt) {
    session_->OnOpen(PackageFile(FullPackage(), "full.dkv"));
    HidLink* workerLink = Link();
    bool sent = false;
    bool linkKept = true;
    host_.onPos = [&](int32_t pos) {
        if (pos > 0 && !sent) {
            sent = true;
            session_->OnDeviceEvent(Event(DEVICE_EVENT_REMOVAL));
        } else if (sent) {
            // Every later position report checks again that the removal has not closed the link
            // under the worker. The result is gathered in a flag and tested after the update.
            linkKept = linkKept && Link() == workerLink;
        }
    };
    RunUpdate();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(linkKept);
    // The GPS write, first of all, failed at its next report.
    EXPECT_EQ(session_->LastUpdateResult().outcome, UPDATE_OUTCOME_FAILED);
    EXPECT_EQ(session_->LastUpdateResult().rc, -7);
    // Then the removal: link closed, no device shown.
    EXPECT_FALSE(session_->State().connected);
    // The link is closed only now, after the worker has ended, although the removal came while it
    // was writing.
    EXPECT_EQ(session_->Device()->channel->link, nullptr);
    const SessionView& view = host_.views.back();
    EXPECT_EQ(view.captionState, SESSION_CAPTION_NO_DEVICE);
    EXPECT_FALSE(view.updateEnabled);
    EXPECT_FALSE(view.configureEnabled);
    EXPECT_TRUE(view.openEnabled);
}

// Close from inside the host's question or message (as a window closes from
// a nested event loop): it neither waits for the answer nor shows anything more.
TEST_F(UpdateSessionTest, CloseDuringAProvinceQuestionEndsAtOnce) {
    session_->OnOpen(PackageFile(ProvincePackage(), "prov.dkv"));
    Clock::duration took{};
    host_.onProvinces = [&](const UpdatePackage* package, uint32_t, int32_t*, int32_t*) {
        // The host reads names and counts of its own copy.
        EXPECT_EQ(package->provinceData.entryCount, 3u);
        // The host's copy carries the entries' names and counts but no record data, so a province
        // dialog must not read records through it.
        EXPECT_EQ(package->provinceData.entries[0].records, nullptr);
        auto start = Clock::now();
        session_->Close();
        took = Clock::now() - start;
        return 1;
    };
    ASSERT_EQ(session_->OnUpdate(), ON_UPDATE_STARTED);
    // The counter rises before the hook runs, but the condition is checked after the whole call
    // has returned, so took is already set here.
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return host_.provinceRequests == 1; }));
    EXPECT_LT(took, std::chrono::milliseconds(UPDATE_CLOSE_WAIT_MS));
    // Close takes back open questions through the host exactly once, even though it is called from
    // within one.
    EXPECT_EQ(host_.cancels, 1);
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_TRUE(session_->IsClosing());
}

TEST_F(UpdateSessionTest, CloseWhileTheFinalMessageIsOpenEndsAtOnce) {
    session_->OnOpen(PackageFile(FullPackage(), "full.dkv"));
    Clock::duration took{};
    host_.onMessage = [&] {
        auto start = Clock::now();
        session_->Close();
        took = Clock::now() - start;
    };
    // RunUpdate is not used: the hook closes the session during the final message, so the test
    // waits for that message instead of the end of the run.
    ASSERT_EQ(session_->OnUpdate(), ON_UPDATE_STARTED);
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return !host_.messages.empty(); }));
    EXPECT_LT(took, std::chrono::milliseconds(UPDATE_CLOSE_WAIT_MS));
    // The result was stored before the message was shown, so closing on top of it does not turn a
    // finished update into a failed one.
    EXPECT_EQ(session_->LastUpdateResult().outcome, UPDATE_OUTCOME_OK);
}

TEST_F(UpdateSessionTest, CloseWhileAQuestionWaitsInTheQueueEndsAtOnce) {
    // The front end runs its queue up to the update's first text, then is
    // busy elsewhere: the worker's question waits in the queue, or is about
    // to be posted, when the window closes.
    session_->OnOpen(PackageFile(ProvincePackage(), "prov.dkv"));
    ASSERT_EQ(session_->OnUpdate(), ON_UPDATE_STARTED);
    // Stops the queue at the first progress text. From here on no call is run, so the worker
    // cannot get an answer through the dispatcher while Close waits for it.
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return !host_.texts.empty(); }));
    auto start = Clock::now();
    session_->Close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(UPDATE_CLOSE_WAIT_MS));
    EXPECT_FALSE(session_->Workflow().IsRunning());
    // What was still queued does nothing now.
    dispatcher_.RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(host_.provinceRequests, 0);
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(UpdateSessionTest, CloseDuringAStuckTransferEndsWithinItsBound) {
    session_->OnOpen(PackageFile(FullPackage(), "full.dkv"));
    bool slowed = false;
    host_.onPos = [&](int32_t) {
        if (!slowed) {
            slowed = true;
            // The next write's reply comes later than all of Close's waits:
            // only the cancel of the link's waiting read can end the worker.
            SimFault fault = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 0, 1,
                              UPDATE_CLOSE_WAIT_MS + UPDATE_CANCEL_WAIT_MS + 5000};
            // Set from a progress report, so the connection already works and the worker is in its
            // write phase. Zero commands are skipped and one reply is delayed.
            SimDevice_setFault(sim_, &fault);
        }
    };
    ASSERT_EQ(session_->OnUpdate(), ON_UPDATE_STARTED);
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return slowed; }));
    auto start = Clock::now();
    session_->Close();
    auto took = Clock::now() - start;
    // The lower bound shows that Close first gives the worker its full waiting time. The upper
    // bound shows that the cancel then ends it, long before the late reply, which is at least 5
    // seconds further away.
    EXPECT_GE(took, std::chrono::milliseconds(UPDATE_CLOSE_WAIT_MS));
    EXPECT_LT(took, std::chrono::milliseconds(UPDATE_CLOSE_WAIT_MS + UPDATE_CANCEL_WAIT_MS));
    EXPECT_FALSE(session_->Workflow().IsRunning());
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(HidLink_cancelRequested(), 0); // only the device's own link was cancelled
}

} // namespace
