// The main window: the template's controls at two pixels per dialog unit, the
// caption and buttons as the session's view says, the window menu's version
// item, package files by the open dialog and by dropping, the settings
// command, the service commands and the about box, against simulated devices
// that the window's session finds in its watched folder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

#include "app/config_dialog.h"
#include "app/message_box.h"
#include "app/morvane_dlg.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "controls/shade_button_st.h"
#include "core/le.h"
#include "resources/qt_resources.h"
#include "session/config_dialog_template.h"
#include "session/main_dialog_layout.h"
#include "session/main_dialog_texts.h"
#include "session/update_texts.h"
#include "sim/sim_preset.h"
#include "tests/app/dialog_harness.h"
#include "tests/app/window_fixture.h"
#include "tests/common_z85/flash_records.h"

namespace {

// Must stay above the two captions built from it, since namespace-scope strings in one file are
// initialised in the order of their definition.
const std::string kTitle = "数据更新服务";
const std::string kConnected = kTitle + "   连接成功！   当前版本：20240315";
const std::string kNoDevice = kTitle + "   未连接硬件！";

class MainWindow : public WindowTest {
protected:
    // The window with a connected "p502-l5" device and no version server.
    void OpenConnected() {
        // The device is plugged in before the window opens, so the session can find it from its
        // start.
        ASSERT_NE(PlugIn(), nullptr);
        OpenWindow();
        ASSERT_TRUE(WaitForCaption(kConnected)) << dlg_->windowTitle().toStdString();
        // The version check fails (nothing served): the status line says so.
        ASSERT_TRUE(WaitWithEvents([&] { return Enabled(IDC_MAIN_OPEN); }));
    }
    // Asked from the session at each call, so tests work on the same context as the window: a
    // setting stored through this pointer is what the next command reads.
    MachineContext* Device() { return dlg_->Session().Device(); }
};

TEST_F(MainWindow, ShowsTheTemplateAtTwoPixelsPerUnit) {
    OpenWindow();
    // At two pixels per unit this is a dialog of 282 by 250 units.
    EXPECT_EQ(dlg_->size(), QSize(564, 500));
    for (const MainDialogItem& item : kMainDialogItems) {
        SCOPED_TRACE(item.id);
        QWidget* control = dlg_->Control(item.id);
        ASSERT_NE(control, nullptr);
        // The id is kept twice: as the property that FindControl searches, and as the object name
        // that ExpectReadable prints in its failure messages.
        EXPECT_EQ(control->property("kvId").toInt(), item.id);
        EXPECT_EQ(control->objectName(), QString::number(item.id));
        // An item at (10, 20) of 50 by 14 units, for example, must lie at (20, 40) with 100 by 28
        // pixels.
        EXPECT_EQ(control->geometry(),
                  QRect(item.x * 2, item.y * 2, item.width * 2, item.height * 2));
    }
    // The banner shows its picture at its own size.
    auto* banner = qobject_cast<QLabel*>(dlg_->Control(IDC_MAIN_BANNER));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->pixmap().size(), QSize(564, 268));
    EXPECT_EQ(qobject_cast<QGroupBox*>(dlg_->Control(IDC_MAIN_GROUP_FILE))->title(),
              Shown(MAIN_GROUP_FILE));
    EXPECT_EQ(qobject_cast<QGroupBox*>(dlg_->Control(IDC_MAIN_GROUP_PROGRESS))->title(),
              Shown(MAIN_GROUP_PROGRESS));
    // One row per button. `greyAtRest` tells whether the icon turns grey while the button is at
    // rest, and `enabled` is the state without a device: opening a package and closing work,
    // configuring and updating do not.
    struct ButtonCase {
        int32_t id;
        const char* caption;
        const char* icon;
        bool greyAtRest;
        bool enabled;
    };
    const ButtonCase buttons[] = {
        {IDC_MAIN_OPEN, MAIN_BUTTON_OPEN, RES_ICON_OPEN, true, true},
        {IDC_MAIN_CLOSE, MAIN_BUTTON_CLOSE, RES_ICON_CLOSE, false, true},
        {IDC_MAIN_CONFIG, MAIN_BUTTON_CONFIG, RES_ICON_CONFIGURE, false, false},
        {IDC_MAIN_UPDATE, MAIN_BUTTON_UPDATE, RES_ICON_UPDATE, false, false}};
    for (const ButtonCase& b : buttons) {
        SCOPED_TRACE(b.id);
        CShadeButtonST* button = Button(b.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), Shown(b.caption));
        EXPECT_EQ(button->isEnabled(), b.enabled);
        // The shade for the button's size, and its icons.
        EXPECT_EQ(button->ShadeNormal().Width(), button->width());
        EXPECT_EQ(button->ShadeNormal().Height(), button->height());
        // Compared as images, because QPixmap has no comparison by content.
        QImage icon = QPixmap(b.icon).toImage();
        EXPECT_EQ(button->IconForLook(true).toImage(), icon);
        QImage resting = button->IconForLook(false).toImage();
        // For the open button both sides are false, as its resting icon differs from the coloured
        // one; for the other three both are true.
        EXPECT_EQ(resting == icon, !b.greyAtRest);
        if (b.greyAtRest) {
            // The comparison above only shows that the icon is different; this one ties it to the
            // result of GreyIcon.
            EXPECT_EQ(resting, CButtonST::GreyIcon(QPixmap(b.icon)).toImage());
        }
    }
    // Started without a device.
    EXPECT_EQ(dlg_->windowTitle().toStdString(), kNoDevice);
    EXPECT_FALSE(dlg_->windowIcon().isNull());
    EXPECT_TRUE(dlg_->acceptDrops());
}

// What a screen reader is told of the window: names and descriptions of
// every control, and the progress bar as a progress bar with its position
// and range as its value and its text as its description. (The events it
// sends as it moves are seen through AT-SPI: morvane_program_test.)
TEST_F(MainWindow, AScreenReaderReadsTheControlsAndFollowsTheProgressBar) {
    OpenWindow();
    // The captions are Chinese here, so the language checks are off, and only widths and names are
    // tested.
    ExpectReadable(dlg_.get(), false);
    for (const MainDialogItem& item : kMainDialogItems) {
        SCOPED_TRACE(item.id);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(dlg_->Control(item.id));
        ASSERT_NE(iface, nullptr);
        if (item.id != IDC_MAIN_STATUS) { // the status line is named by what it says
            EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty());
        }
        EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg_->Control(IDC_MAIN_BANNER))
                  ->text(QAccessible::Name)
                  .toStdString(),
              "Morvane 横幅");

    QWidget* bar = dlg_->Control(IDC_MAIN_PROGRESS);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
    // The bar has no caption of its own and is named after the group box around it.
    EXPECT_EQ(iface->text(QAccessible::Name), Shown(MAIN_GROUP_PROGRESS));
    QAccessibleValueInterface* value = iface->valueInterface();
    ASSERT_NE(value, nullptr);

    // The range comes first, so that the positions that follow are measured against 0 to 2000.
    dlg_->SetProgressRange(0, 2000);
    dlg_->SetProgressPos(0);
    dlg_->SetProgressText(UPDATE_TEXT_UPDATING);
    dlg_->SetProgressPos(1000);
    EXPECT_EQ(value->currentValue().toInt(), 1000);
    EXPECT_EQ(value->maximumValue().toInt(), 2000);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(iface->text(QAccessible::Description), Shown(UPDATE_TEXT_UPDATING));
    EXPECT_EQ(iface->text(QAccessible::Value), Shown(UPDATE_TEXT_UPDATING));
    dlg_->SetProgressText("");
    // The position is still 1000 in the range 0 to 2000, and 1000 * 100 / 2000 gives 50.
    EXPECT_EQ(iface->text(QAccessible::Description), "50%");
}

TEST_F(MainWindow, RendersTheSessionsView) {
    OpenWindow();
    // A view made by hand goes straight to the window, so no device is needed. Its flags are the
    // reverse of the start-up state for the settings and open buttons, which proves that both were
    // really set; the update button stays disabled.
    SessionView view;
    view.caption = "数据更新服务    正在连接...";
    view.configureEnabled = true;
    view.updateEnabled = false;
    view.openEnabled = false;
    view.statusLine = "网络版本号：20240601";
    dlg_->ShowSessionView(view);
    EXPECT_EQ(dlg_->windowTitle().toStdString(), view.caption);
    EXPECT_TRUE(Enabled(IDC_MAIN_CONFIG));
    EXPECT_FALSE(Enabled(IDC_MAIN_UPDATE));
    EXPECT_FALSE(Enabled(IDC_MAIN_OPEN));
    // The test sets nothing in the view for the close button, which stays enabled whatever the
    // session is doing.
    EXPECT_TRUE(Enabled(IDC_MAIN_CLOSE));
    EXPECT_EQ(dlg_->StatusText().toStdString(), view.statusLine);
}

TEST_F(MainWindow, TheWindowMenuBeginsWithTheInertVersionItem) {
    OpenWindow();
    QString first;
    int actions = 0;
    // Queued before the event is sent, because sendEvent() does not return until the menu has
    // closed; the timer then fires inside the menu's own loop. Text and count are copied out, as
    // the menu may no longer exist when they are checked.
    QTimer::singleShot(0, [&] {
        // Waits for the popup in case the timer fires before the menu is up.
        WaitWithEvents([] { return QApplication::activePopupWidget() != nullptr; });
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        actions = menu->actions().size();
        first = menu->actions().first()->text();
        // Triggering the item must have no effect, so the window has to be visible at the end.
        // trigger() does not close a menu by itself, hence the explicit close.
        menu->actions().first()->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            dlg_->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(dlg_.get(), &event);
    EXPECT_EQ(first, QString::fromUtf8("Corvella版本425"));
    EXPECT_GE(actions, 1);
    EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(MainWindow, DroppedFilesOnlyTheFirstPackageCounts) {
    OpenConnected();
    // The status line already holds a text from the failed version check, so the test compares
    // with that text and not with an empty line.
    std::string status = dlg_->StatusText().toStdString();
    EXPECT_FALSE(Enabled(IDC_MAIN_UPDATE));
    // The package stands second here and is ignored: the first file of the drop decides, not the
    // first one with the right extension.
    dlg_->OnDropFiles({"/data/notes.txt", "/data/a.dkv"});
    EXPECT_EQ(dlg_->StatusText().toStdString(), status);
    EXPECT_FALSE(Enabled(IDC_MAIN_UPDATE));
    // The extension matches in capitals too, and the second package is dropped. With a device
    // connected and a package chosen, the update button becomes available.
    dlg_->OnDropFiles({"/data/NEW.DKV", "/data/b.dkv"});
    EXPECT_EQ(dlg_->StatusText(), "/data/NEW.DKV");
    EXPECT_EQ(dlg_->Session().State().localPackagePath, "/data/NEW.DKV");
    EXPECT_TRUE(Enabled(IDC_MAIN_UPDATE));
}

TEST_F(MainWindow, OpenDialogTakesThePackageFile) {
    OpenWindow();
    std::string path = dir_.file("chosen.dkv");
    // One byte is enough, because choosing a file only stores its path; the content plays no part
    // in what is checked below.
    ASSERT_TRUE(WriteWholeFile(path, "x"));
    // The answers are used in the order in which the modal windows appear, and `seen` gets one
    // entry for each window. Its size therefore also shows that no further box came up.
    std::vector<ModalSeen> seen =
        AnswerModals([&] { Button(IDC_MAIN_OPEN)->click(); }, {ChooseFile(path)});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].className, "QFileDialog");
    EXPECT_EQ(seen[0].nameFilters, QStringList({"Update File(*.dkv)", "All File(*.*)"}));
    EXPECT_EQ(seen[0].defaultSuffix, "file");
    EXPECT_EQ(dlg_->Session().State().localPackagePath, path);
    EXPECT_EQ(dlg_->StatusText().toStdString(), path);
    // Without a device the update button stays disabled.
    EXPECT_FALSE(Enabled(IDC_MAIN_UPDATE));
}

TEST_F(MainWindow, SaveDeviceInfoWritesTheReport) {
    OpenConnected();
    std::string path = dir_.file("report.txt");
    std::string status;
    // Command 10000 is sent as an ordinary command here; the test of the service commands sends it
    // as a system command, and both ways are accepted.
    std::vector<ModalSeen> seen = AnswerModals([&] { status = dlg_->OnWindowCommand(10000); },
                                               {ChooseFile(path), PressButton(QMessageBox::Ok)});
    // The status describes the moment of the return: the file dialog is still open then, and the
    // report is written after it has been answered.
    EXPECT_EQ(status, "the file dialog is open in the window");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].nameFilters, QStringList({"txt File(*.txt)", "All File(*.*)"}));
    EXPECT_EQ(seen[1].text, "Write Ok!");
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
    EXPECT_EQ(seen[1].title, MessageBoxTitle(QString())) << "no caption";
    std::string expected = dir_.file("expected.txt");
    // The expected report is written by the library straight from the same device context, so the
    // test compares whole files without spelling out the format.
    ASSERT_EQ(KV_Machine_saveInfoText(expected.c_str(), Device()), 1);
    EXPECT_EQ(ReadWholeFile(path), ReadWholeFile(expected));
}

TEST_F(MainWindow, DumpServerDataWritesTheArea) {
    OpenConnected();
    // The area as the device names it, with a tail after the whole blocks.
    const uint32_t address = LoadLe32(Device()->mainSetting.serverAddr);
    // 0x2000 + 33 is 8225 bytes. The odd tail shows that the last, partial block is read and cut
    // to its length. The value is stored in the window's own context, where the command looks it
    // up.
    StoreLe32(Device()->mainSetting.serverSize, 0x2000 + 33);
    // 8448 bytes are put into the flash, 223 more than the area holds, so a dump that runs past
    // the end would bring known bytes with it and fail the comparison.
    std::vector<uint8_t> bytes(0x2100);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The values run 3, 10, 17 and so on, modulo 256: index 37 gives 262, stored as 6. As 7 is
        // odd, all 256 values occur before the pattern repeats, so data shifted by less than 256
        // bytes does not match.
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    PutFlash(sim_, address, bytes);
    std::string path = dir_.file("server.bin");
    QString whileOpen;
    // The bar's text has to be read before OK is pressed, because the command resets the bar once
    // its box has closed.
    auto answer = [&](QWidget* box) {
        whileOpen = dlg_->ProgressText();
        PressButton(QMessageBox::Ok)(box);
    };
    std::vector<ModalSeen> seen =
        AnswerModals([&] { dlg_->OnWindowSysCommand(10001); }, {ChooseFile(path), answer});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].nameFilters, QStringList({"bin File(*.bin)", "All File(*.*)"}));
    EXPECT_EQ(seen[1].text, "Write Ok!");
    EXPECT_EQ(seen[1].title, "Tips");
    EXPECT_EQ(seen[1].icon, QMessageBox::NoIcon);
    // Compares the length as well as the bytes: exactly 8225 must be in the file.
    EXPECT_EQ(ReadWholeFile(path), std::string(bytes.begin(), bytes.begin() + 0x2000 + 33));
    // While its box is open the bar shows the reading at its end; once the
    // command has ended the bar is back as at start-up.
    EXPECT_TRUE(whileOpen.startsWith("Load ")) << whileOpen.toStdString();
    EXPECT_TRUE(whileOpen.contains("100.00%")) << whileOpen.toStdString();
    EXPECT_EQ(dlg_->ProgressText(), "0%");
    EXPECT_EQ(dlg_->ProgressPos(), 0);
}

TEST_F(MainWindow, AFailedDumpShowsItsStatusUntilItsBoxIsClosed) {
    OpenConnected();
    // An area that does not lie inside the flash is not read.
    StoreLe32(Device()->mainSetting.serverSize, Device()->flashSize + 256);
    QString whileOpen;
    auto answer = [&](QWidget* box) {
        whileOpen = dlg_->ProgressText();
        PressButton(QMessageBox::Ok)(box);
    };
    std::vector<ModalSeen> seen = AnswerModals([&] { dlg_->OnWindowSysCommand(10001); },
                                               {ChooseFile(dir_.file("server.bin")), answer});
    // The file dialog still comes first; the bad area is reported only after a file has been
    // chosen.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, "Write Error!");
    EXPECT_EQ(seen[1].title, MessageBoxTitle(QString())) << "no caption";
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
    // Only the beginning is fixed, as the status may be followed by more text.
    EXPECT_TRUE(whileOpen.startsWith(QString::fromUtf8("read fail！"))) << whileOpen.toStdString();
    EXPECT_EQ(dlg_->ProgressText(), "0%");
}

TEST_F(MainWindow, ServiceCommandsWithoutDeviceOrCancelledDoNothing) {
    OpenWindow();
    // Without a device both commands stop at an error box, and the single entry in `seen` shows
    // that no file dialog was opened before it.
    for (uint32_t id : {10000u, 10001u}) {
        SCOPED_TRACE(id);
        std::string status;
        std::vector<ModalSeen> seen = AnswerModals([&] { status = dlg_->OnWindowSysCommand(id); },
                                                   {PressButton(QMessageBox::Ok)});
        EXPECT_EQ(status, "no device connected");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, Shown(UPDATE_TEXT_NOT_CONNECTED));
        EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    }
    // The first window was opened without a device. It is closed so that OpenConnected can start a
    // new one with the device already plugged in.
    CloseWindow();
    OpenConnected();
    for (uint32_t id : {10000u, 10001u}) {
        SCOPED_TRACE(id);
        // Cleared right before the command, since reports from connecting or from the previous
        // pass would be counted too. A count of 0 afterwards then means that the cancelled command
        // sent the device nothing.
        SimDevice_clearReports(sim_);
        std::vector<ModalSeen> seen =
            AnswerModals([&] { dlg_->OnWindowSysCommand(id); }, {CancelDialog()});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].className, "QFileDialog");
        EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
        // Cancelling must leave no further modal window behind.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Other ids are not commands.
    EXPECT_EQ(dlg_->OnWindowSysCommand(10002).rfind("not a command", 0), 0u);
    // 10001 is known only as a system command, whereas 10000 works both ways.
    EXPECT_EQ(dlg_->OnWindowCommand(10001).rfind("not a command", 0), 0u);
}

TEST_F(MainWindow, SystemCommand0x10ShowsTheAboutBox) {
    OpenWindow();
    std::string status;
    // The answer cancels the box, and one entry in `seen` means that nothing else followed it.
    std::vector<ModalSeen> seen =
        AnswerModals([&] { status = dlg_->OnWindowSysCommand(0x10); }, {CancelDialog()});
    EXPECT_EQ(status, "about box shown");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].className, "CAboutDlg");
    EXPECT_EQ(seen[0].title, QString::fromUtf8("关于 Morvane"));
}

TEST_F(MainWindow, ButtonConfigureRunsTheSettingsCommand) {
    OpenConnected();
    ASSERT_TRUE(Enabled(IDC_MAIN_CONFIG));
    // The page's place in the flash depends on the device's layout, so the address is computed
    // from the connected device. The content is saved first, to have something to compare with
    // after the command.
    const uint32_t pageAddress = ParamPage_address(Device()->layout502);
    std::vector<uint8_t> before = GetFlash(sim_, pageAddress, 256);
    auto tickFirstBand = [](QWidget* widget) {
        auto* dialog = qobject_cast<CConfigDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        ASSERT_FALSE(dialog->BandBoxes().isEmpty());
        // The click toggles the first band, so the settings differ from those in the flash;
        // without a change the two copies of the page could be equal.
        dialog->BandBoxes().front()->click();
        // OK is pressed from the dialog's event loop after this answer has returned. Pressed
        // directly, it would close the dialog and could bring up the result box while the answer
        // for the first window is still running.
        QMetaObject::invokeMethod(
            dialog,
            [dialog] { qobject_cast<QPushButton*>(dialog->Control(CONFIG_ID_OK))->click(); },
            Qt::QueuedConnection);
    };
    std::vector<ModalSeen> seen = AnswerModals([&] { Button(IDC_MAIN_CONFIG)->click(); },
                                               {tickFirstBand, PressButton(QMessageBox::Ok)});
    // Two windows in this order: the settings dialog, then the box with the result.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].className, "CConfigDialog");
    EXPECT_EQ(seen[1].text, QString::fromUtf8("配置成功！"));
    std::vector<uint8_t> after = GetFlash(sim_, pageAddress, 256);
    // The first check shows that the page in the flash was rewritten, the second that the
    // session's copy in memory holds the same 256 bytes. Either alone would miss a write that
    // reached only one of the two.
    EXPECT_NE(after, before);
    EXPECT_EQ(std::vector<uint8_t>(Device()->paramPage.bytes, Device()->paramPage.bytes + 256),
              after);
}

} // namespace
