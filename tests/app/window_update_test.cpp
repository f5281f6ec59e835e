// The main window end to end, in the test process: its session follows
// simulated devices as they come and go, asks a loopback version server,
// downloads and writes a whole update with the province dialog answered by
// the test, takes a local package, shows download errors, refuses the service
// commands during an update, and closes during an update without hanging.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <string>
#include <vector>

#include "app/province_dialog.h"
#include "common_z85/kv_protocol.h"
#include "controls/control_id.h"
#include "core/calendar.h"
#include "package/archive_writer.h"
#include "package/package_writer.h"
#include "package/province_table.h"
#include "session/main_dialog_layout.h"
#include "session/update_session.h"
#include "session/update_texts.h"
#include "session/update_workflow.h"
#include "session/worker_bridge.h"
#include "tests/app/window_fixture.h"
#include "tests/session/workflow_fixture.h"

namespace {

const std::string kTitle = "数据更新服务";
const std::string kNoDevice = kTitle + "   未连接硬件！";
const std::string kConnected = kTitle + "   连接成功！   当前版本：";

class WindowUpdate : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Every text the progress bar is given, in order.
        recordTexts_ = [this] {
            QObject::connect(dlg_.get(), &CMorvaneDlg::progressTextSet,
                             [this](const QString& text) { texts_.push_back(text.toStdString()); });
        };
    }

    void Open() {
        OpenWindow();
        recordTexts_();
    }

    std::string PackageBytes(const PackageRecipe& recipe) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_EQ(BuildPackageBytes(recipe, &bytes, &error), 1) << error;
        return std::string(bytes.begin(), bytes.end());
    }
    std::string ZipBytes(const std::string& member, const std::string& bytes) {
        std::string path = dir_.file("made.zip");
        std::string error;
        EXPECT_EQ(WriteZipArchive(path.c_str(), {{member, {bytes.begin(), bytes.end()}}}, &error),
                  1)
            << error;
        return ReadWholeFile(path);
    }
    std::string WritePackage(const PackageRecipe& recipe, const std::string& name) {
        std::string path = dir_.file(name);
        EXPECT_TRUE(WriteWholeFile(path, PackageBytes(recipe)));
        return path;
    }

    uint32_t DeviceDate() {
        CalendarTime stamp = dlg_->Session().Device()->gpsStamp;
        return CalendarDateNumber(&stamp);
    }
    bool SawText(const std::string& utf8Prefix) const {
        for (const std::string& t : texts_) {
            if (t.rfind(utf8Prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    const std::string* TextWith(const std::string& piece) const {
        for (const std::string& t : texts_) {
            if (t.find(piece) != std::string::npos) {
                return &t;
            }
        }
        return nullptr;
    }

    // The province dialog: ticks the given provinces and presses OK.
    static std::function<void(QWidget*)> TickProvinces(std::vector<int> provinces) {
        return [provinces](QWidget* widget) {
            auto* dialog = qobject_cast<CDialogProvince*>(widget);
            ASSERT_NE(dialog, nullptr) << widget->metaObject()->className();
            for (int p : provinces) {
                auto* box = qobject_cast<QCheckBox*>(FindControlById(dialog, 2000 + p));
                ASSERT_NE(box, nullptr);
                box->click();
            }
            QMetaObject::invokeMethod(
                dialog,
                [dialog] { qobject_cast<QPushButton*>(FindControlById(dialog, 1))->click(); },
                Qt::QueuedConnection);
        };
    }

    std::function<void()> recordTexts_;
    std::vector<std::string> texts_;
};

TEST_F(WindowUpdate, ADeviceComesIsCheckedAndGoes) {
    ServeVersion("20240601", server_.Url("/UserFiles/File/pkg.zip"));
    Open();
    EXPECT_EQ(dlg_->windowTitle().toStdString(), kNoDevice);
    EXPECT_FALSE(Enabled(IDC_MAIN_CONFIG));
    EXPECT_FALSE(Enabled(IDC_MAIN_UPDATE));

    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    ASSERT_TRUE(WaitForCaption(kConnected + "20240315")) << dlg_->windowTitle().toStdString();
    ASSERT_TRUE(WaitWithEvents([&] { return dlg_->StatusText() == "网络版本号：20240601"; }))
        << dlg_->StatusText().toStdString();
    EXPECT_TRUE(Enabled(IDC_MAIN_CONFIG));
    EXPECT_TRUE(Enabled(IDC_MAIN_UPDATE));
    EXPECT_TRUE(Enabled(IDC_MAIN_OPEN));

    Unplug();
    ASSERT_TRUE(WaitForCaption(kNoDevice)) << dlg_->windowTitle().toStdString();
    EXPECT_FALSE(Enabled(IDC_MAIN_CONFIG));
    EXPECT_FALSE(Enabled(IDC_MAIN_UPDATE));
}

TEST_F(WindowUpdate, AStorageModeDeviceConnectsAfterTheConnectingCaption) {
    tree_.AddDrive("sdz", true, "KOVEXTG ", {"sdz1"});
    std::string drive = tree_.MakeFolder("drive");
    tree_.Mount("sdz1", drive);
    ASSERT_NE(PlugIn("p502-l5", 2 * 1024 * 1024, drive), nullptr);
    // Every caption the window takes, in order: the device may come up as a
    // HID device before the test looks, so the connecting caption is seen
    // by what the window was given, not by what it shows at one moment.
    dlg_ = std::make_unique<CMorvaneDlg>(options_);
    std::vector<std::string> captions;
    QObject::connect(dlg_.get(), &QWidget::windowTitleChanged,
                     [&](const QString& title) { captions.push_back(title.toStdString()); });
    dlg_->show();
    ASSERT_TRUE(WaitWithEvents([&] { return dlg_->IsSessionStarted(); }));
    ASSERT_TRUE(WaitForCaption(kConnected + "20240315")) << dlg_->windowTitle().toStdString();
    EXPECT_EQ(SimDevice_isHid(sim_), 1);
    const auto connecting = std::find(captions.begin(), captions.end(), kTitle + "    正在连接...");
    const auto connected = std::find(captions.begin(), captions.end(), kConnected + "20240315");
    EXPECT_NE(connecting, captions.end());
    EXPECT_LT(connecting, connected);
}

TEST_F(WindowUpdate, AWholeUpdateFromTheServerWithTheProvinceChoice) {
    Serve("/UserFiles/File/pkg.zip", ZipBytes("pkg.dkv", PackageBytes(ProvincePackage())));
    ServeVersion("20240601", server_.Url("/UserFiles/File/pkg.zip"));
    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    Open();
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_UPDATE); }));

    const int beijing = 0, shanghai = 1;
    std::vector<ModalSeen> seen =
        AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); },
                     {TickProvinces({beijing, shanghai}), PressButton(QMessageBox::Ok)}, 120000);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].className, "CDialogProvince");
    EXPECT_EQ(seen[1].text, QString::fromUtf8("更新成功！"));
    EXPECT_EQ(seen[1].title, QString::fromUtf8("数据更新服务"));
    EXPECT_EQ(seen[1].icon, QMessageBox::Information);
    ASSERT_TRUE(WaitWithEvents([&] { return !dlg_->Session().IsUpdateRunning(); }));

    // What the bar said on the way: the update, the download, the unpacking
    // and the flash writes.
    ASSERT_FALSE(texts_.empty());
    EXPECT_EQ(texts_.front(), "正在更新");
    const std::string* download = TextWith("下载进度");
    ASSERT_NE(download, nullptr);
    EXPECT_NE(download->find("100.00% 速度"), std::string::npos) << *download;
    EXPECT_NE(download->find("剩余时间"), std::string::npos) << *download;
    EXPECT_TRUE(SawText("正在解压数据..."));
    const std::string* flash = TextWith("已更新 ");
    ASSERT_NE(flash, nullptr);
    EXPECT_NE(flash->find("%   时间 "), std::string::npos) << *flash;
    EXPECT_NE(texts_.back().find("已更新 100.00%"), std::string::npos) << texts_.back();

    // The device's data are the package's now, and the caption says so.
    EXPECT_EQ(DeviceDate(), 20240601u);
    ASSERT_TRUE(WaitForCaption(kConnected + "20240601")) << dlg_->windowTitle().toStdString();
    EXPECT_TRUE(Enabled(IDC_MAIN_UPDATE));
    EXPECT_TRUE(Enabled(IDC_MAIN_CONFIG));
    EXPECT_TRUE(Enabled(IDC_MAIN_OPEN));
}

TEST_F(WindowUpdate, ALocalPackageByTheOpenDialogAndByADrop) {
    std::string path = WritePackage(FullPackage(), "local.dkv");
    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    Open();
    ASSERT_TRUE(WaitForCaption(kConnected + "20240315"));
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_OPEN); }));

    AnswerModals([&] { Button(IDC_MAIN_OPEN)->click(); }, {ChooseFile(path)});
    EXPECT_EQ(dlg_->StatusText().toStdString(), path);
    ASSERT_TRUE(Enabled(IDC_MAIN_UPDATE));
    // A drop while the update runs changes nothing; a service command is refused.
    std::string other = WritePackage(FullPackage(), "other.dkv");
    bool droppedDuringUpdate = false;
    std::string commandStatus;
    QObject scope; // ends the connection with the test
    QObject::connect(dlg_.get(), &CMorvaneDlg::progressTextSet, &scope, [&](const QString& text) {
        if (!droppedDuringUpdate && text.contains("已更新")) {
            droppedDuringUpdate = true;
            dlg_->OnDropFiles({QString::fromStdString(other)});
            commandStatus = dlg_->OnWindowSysCommand(10001);
        }
    });
    std::vector<ModalSeen> seen =
        AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); },
                     {PressButton(QMessageBox::Ok), PressButton(QMessageBox::Ok)}, 120000);
    ASSERT_TRUE(droppedDuringUpdate);
    EXPECT_EQ(commandStatus, "an update is running: the command is refused");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8("正在更新"));
    EXPECT_EQ(seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(seen[1].text, QString::fromUtf8("更新成功！"));
    EXPECT_EQ(dlg_->Session().State().localPackagePath, path);
    EXPECT_EQ(DeviceDate(), 20240601u);

    // A package dropped afterwards is taken.
    ASSERT_TRUE(WaitWithEvents([&] { return !dlg_->Session().IsUpdateRunning(); }));
    dlg_->OnDropFiles({QString::fromStdString(other)});
    EXPECT_EQ(dlg_->StatusText().toStdString(), other);
}

// Another program holds the device (its lock file, flock'ed by the test): the
// update tells the user the device is busy, not that the update failed, and
// the flash stays as it was.
TEST_F(WindowUpdate, AnUpdateOfADeviceAnotherProgramHoldsIsRefusedAsBusy) {
    std::string path = WritePackage(FullPackage(), "local.dkv");
    SimDevice* sim = PlugIn("p502-l5");
    ASSERT_NE(sim, nullptr);
    Open();
    ASSERT_TRUE(WaitForCaption(kConnected + "20240315"));
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_OPEN); }));
    AnswerModals([&] { Button(IDC_MAIN_OPEN)->click(); }, {ChooseFile(path)});

    const std::string lockPath = SimPath(".dev.sock.lock");
    int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<uint8_t> before(2 * 1024 * 1024), after(before.size());
    ASSERT_EQ(SimDevice_readFlash(sim, 0, before.data(), static_cast<uint32_t>(before.size())), 1);

    std::vector<ModalSeen> seen = AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); },
                                               {PressButton(QMessageBox::Ok)}, 60000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8("设备忙，请稍后再试！"));
    ASSERT_TRUE(WaitWithEvents([&] { return !dlg_->Session().IsUpdateRunning(); }));
    EXPECT_EQ(TextWith("更新失败"), nullptr);
    EXPECT_EQ(TextWith("更新成功"), nullptr);
    ASSERT_EQ(SimDevice_readFlash(sim, 0, after.data(), static_cast<uint32_t>(after.size())), 1);
    EXPECT_TRUE(before == after) << "nothing written";
    close(held);
}

TEST_F(WindowUpdate, ADownloadErrorShowsItsText) {
    ServeVersion("20240601", server_.Url("/UserFiles/File/gone.zip"));
    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    Open();
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_UPDATE); }));
    std::vector<ModalSeen> seen = AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); },
                                               {PressButton(QMessageBox::Ok)}, 60000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8("下载出错，请使用本地文件更新！"));
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(SawText("下载出错，请使用本地文件更新！"));
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_UPDATE); }));
    EXPECT_EQ(DeviceDate(), 20240315u);
}

// A server that sends a few bytes a second, for the version file and then
// for the package: each download ends at its bound (the stall rule, shortened
// here) with the network failure's text, and the window stays usable.
TEST_F(WindowUpdate, ASlowServerEndsAtItsBoundAndTheWindowStaysUsable) {
    ScopedEnv stall("KV_DOWNLOAD_STALL_SECONDS", "2");
    const std::string version = "20240601\r\n" + server_.Url("/UserFiles/File/pkg.zip") + "\r\n";
    ServeSlowly("/UserFiles/File/corvella.txt", version + std::string(4096, ' '), 1);
    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    Open();
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(WaitWithEvents(
        [&] { return dlg_->StatusText() == "获取版本失败！请使用本地文件更新！"; }, 15000))
        << dlg_->StatusText().toStdString();
    EXPECT_LT(took.elapsed(), 8000);
    SaveScreenshot(dlg_.get(), "window_version_check_stalled.png");
    EXPECT_TRUE(Enabled(IDC_MAIN_OPEN));
    EXPECT_TRUE(Enabled(IDC_MAIN_CONFIG));
    EXPECT_TRUE(WaitForCaption(kConnected + "20240315"));

    // The version file comes; the package trickles.
    Serve("/UserFiles/File/corvella.txt", version);
    ServeSlowly("/UserFiles/File/pkg.zip", std::string(64 * 1024, 'z'), 1);
    Unplug();
    ASSERT_TRUE(WaitForCaption(kNoDevice));
    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_UPDATE); }));
    took.restart();
    std::vector<ModalSeen> seen = AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); },
                                               {PressButton(QMessageBox::Ok)}, 30000);
    EXPECT_LT(took.elapsed(), 10000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8("下载出错，请使用本地文件更新！"));
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_UPDATE); }));
    SaveScreenshot(dlg_.get(), "window_package_download_stalled.png");
    EXPECT_TRUE(Enabled(IDC_MAIN_OPEN));
    EXPECT_TRUE(Enabled(IDC_MAIN_CONFIG));
    EXPECT_EQ(DeviceDate(), 20240315u);
}

TEST_F(WindowUpdate, ADownloadWithoutALengthShowsKilobytesAndSpeedOnly) {
    std::string package = PackageBytes(FullPackage());
    ServeSlowly("/UserFiles/File/pkg.dkv", package, 16 * 1024, false);
    ServeVersion("20240601", server_.Url("/UserFiles/File/pkg.dkv"));
    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    Open();
    ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_UPDATE); }));
    std::vector<ModalSeen> seen = AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); },
                                               {PressButton(QMessageBox::Ok)}, 120000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8("更新成功！"));
    // "下载进度" with the kilobytes received and the speed: no share, no time left.
    const std::string* download = TextWith("下载进度");
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(TextWith("下载进度0K"), nullptr) << "the end claims nothing it does not know";
    for (const std::string& t : texts_) {
        if (t.rfind("下载进度", 0) == 0) {
            EXPECT_EQ(t.find('%'), std::string::npos) << t;
            EXPECT_EQ(t.find("剩余时间"), std::string::npos) << t;
            EXPECT_NE(t.find("Kb/s"), std::string::npos) << t;
        }
    }
}

TEST_F(WindowUpdate, TheProvinceRequestIsTheWorkersAndRunsOnTheWindowsThread) {
    Open();
    WorkerBridge bridge(
        *dlg_, *dlg_, [] { return true; }, [](const DownloadMessage&) {});
    int32_t confirmed = 0;
    int32_t selection[PROVINCE_COUNT] = {};
    // Asked on the user-interface thread: refused, and nothing opens.
    std::vector<ModalSeen> seen = AnswerModals(
        [&] { EXPECT_EQ(bridge.SelectProvinces(nullptr, 1 << 20, &confirmed, selection), 1); }, {},
        0);
    EXPECT_TRUE(seen.empty());

    // Asked by a worker: the dialog runs on the window's thread while it waits.
    std::atomic<int32_t> result{-1};
    QThread* dialogThread = nullptr;
    std::thread worker(
        [&] { result = bridge.SelectProvinces(nullptr, 1 << 20, &confirmed, selection); });
    auto answer = TickProvinces({0});
    seen = AnswerModals([] {}, {[&](QWidget* dialog) {
                            dialogThread = QThread::currentThread();
                            answer(dialog);
                        }});
    ASSERT_TRUE(WaitWithEvents([&] { return result.load() != -1; }));
    worker.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].className, "CDialogProvince");
    EXPECT_EQ(dialogThread, dlg_->thread());
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(selection[0], 1);
    EXPECT_EQ(selection[1], 0);
    bridge.Detach();
}

TEST_F(WindowUpdate, ClosingDuringAnUpdateEndsWithoutHanging) {
    std::string path = WritePackage(FullPackage(), "slow.dkv");
    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    Open();
    ASSERT_TRUE(WaitForCaption(kConnected + "20240315"));
    dlg_->OnDropFiles({QString::fromStdString(path)});
    ASSERT_TRUE(Enabled(IDC_MAIN_UPDATE));
    // Every command answers slowly, so the update is still writing at the close.
    SimFault slow = {SIM_FAULT_SLOW_REPLY, 0, 0, 0, 1000};
    SimDevice_setFault(sim_, &slow);
    Button(IDC_MAIN_UPDATE)->click();
    ASSERT_TRUE(WaitWithEvents([&] { return TextWith("已更新 ") != nullptr; }, 60000));
    ASSERT_TRUE(dlg_->Session().IsUpdateRunning());

    QElapsedTimer timer;
    timer.start();
    std::vector<ModalSeen> seen = AnswerModals([&] { dlg_->reject(); }, {}, 0);
    const qint64 elapsed = timer.elapsed();
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->Session().IsClosing());
    // No message of the interrupted update was shown.
    EXPECT_TRUE(seen.empty()) << seen[0].text.toStdString();
    // The close gave the worker its time, then cancelled its transfers: the
    // update ended as failed, long before the slow device would have finished.
    EXPECT_GE(elapsed, static_cast<qint64>(UPDATE_CLOSE_WAIT_MS));
    EXPECT_LT(elapsed, static_cast<qint64>(UPDATE_CLOSE_WAIT_MS + UPDATE_CANCEL_WAIT_MS) + 10000)
        << elapsed;
    EXPECT_NE(dlg_->Session().LastUpdateResult().outcome, UPDATE_OUTCOME_OK);
    dlg_.reset();
}

} // namespace
