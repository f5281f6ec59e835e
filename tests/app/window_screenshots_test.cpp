// Pictures of the main window in its states, taken along a real run against a
// simulated device and a slow loopback server, and of the about box, written
// as PNG files under the build tree's "screenshots" folder for people to look
// at: main_no_device.png, main_connected.png, main_downloading.png,
// main_updating.png, main_success.png (with main_success_box.png) and
// about_box.png; the same in English with "_en" before ".png". In every state
// the window can be read whole: nothing cut off, nothing unnamed for a screen
// reader, and in English no Chinese left.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "app/ui_language.h"
#include "package/archive_writer.h"
#include "package/package_writer.h"
#include "session/main_dialog_layout.h"
#include "tests/app/dialog_harness.h"
#include "tests/app/window_fixture.h"
#include "tests/session/workflow_fixture.h"

namespace {

// What the run shows in one language.
struct Language {
    UiLanguage language;
    const char* suffix;         // of the picture names
    const char* noDevice;       // in the caption without a device
    const char* netVersion;     // the status line once the version check is done
    const char* downloading;    // the download progress text's beginning
    const char* written;        // in the flash progress text
    const char* success;        // the success message
    const char* successCaption; // and its caption
};

const Language kChinese = {UiLanguage::Chinese, "",       "未连接硬件", "网络版本号：20240601",
                           "下载进度",          "已更新", "更新成功！", "数据更新服务"};
const Language kEnglish = {
    UiLanguage::English, "_en",      "No device connected", "Version on the server: 20240601",
    "Downloaded ",       "Written ", "Update complete!",    "Data Update Service"};

class WindowScreenshots : public WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        InstallUiLanguage(UiLanguage::Chinese);
    }

    void Shoot(QWidget* widget, const std::string& name) {
        std::string path = SaveScreenshot(widget, name + suffix_ + ".png");
        QImage image(QString::fromStdString(path));
        EXPECT_FALSE(image.isNull()) << path;
        shots_.push_back(name);
        ExpectReadable(widget, english_);
    }

    // The whole run in one language.
    void Run(const Language& l) {
        ASSERT_TRUE(InstallUiLanguage(l.language));
        suffix_ = l.suffix;
        english_ = l.language == UiLanguage::English;
        std::vector<uint8_t> package;
        std::string error;
        ASSERT_EQ(BuildPackageBytes(FullPackage(), &package, &error), 1) << error;
        std::string zip = dir_.file("pkg.zip");
        ASSERT_EQ(WriteZipArchive(zip.c_str(), {{"pkg.dkv", package}}, &error), 1) << error;
        ServeSlowly("/UserFiles/File/pkg.zip", ReadWholeFile(zip), 16 * 1024);
        ServeVersion("20240601", server_.Url("/UserFiles/File/pkg.zip"));

        OpenWindow();
        ASSERT_TRUE(WaitForCaption(l.noDevice)) << dlg_->windowTitle().toStdString();
        Shoot(dlg_.get(), "main_no_device");

        ASSERT_NE(PlugIn("p502-l5"), nullptr);
        ASSERT_TRUE(WaitWithEvents([&] {
            return dlg_->StatusText() == QString::fromUtf8(l.netVersion);
        })) << dlg_->StatusText().toStdString();
        Shoot(dlg_.get(), "main_connected");

        bool downloading = false;
        bool updating = false;
        QObject scope;
        QObject::connect(
            dlg_.get(), &CMorvaneDlg::progressTextSet, &scope, [&](const QString& text) {
                if (!downloading && text.startsWith(QString::fromUtf8(l.downloading)) &&
                    !text.contains("100.00%")) {
                    downloading = true;
                    Shoot(dlg_.get(), "main_downloading");
                }
                if (!updating && text.contains(QString::fromUtf8(l.written)) &&
                    dlg_->ProgressPos() * 10 >= dlg_->ProgressMaximum() * 4) {
                    updating = true;
                    Shoot(dlg_.get(), "main_updating");
                }
            });
        auto success = [&](QWidget* box) {
            Shoot(dlg_.get(), "main_success");
            Shoot(box, "main_success_box");
            PressButton(QMessageBox::Ok)(box);
        };
        std::vector<ModalSeen> seen =
            AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); }, {success}, 120000);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, QString::fromUtf8(l.success));
        EXPECT_EQ(seen[0].title, QString::fromUtf8(l.successCaption));
        EXPECT_TRUE(downloading);
        EXPECT_TRUE(updating);

        auto about = [&](QWidget* box) {
            Shoot(box, "about_box");
            CancelDialog()(box);
        };
        seen = AnswerModals([&] { dlg_->OnWindowSysCommand(0x10); }, {about});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(shots_.size(), 7u);
    }

    std::vector<std::string> shots_;
    std::string suffix_;
    bool english_ = false;
};

TEST_F(WindowScreenshots, TheWindowInItsStatesAndTheAboutBox) { Run(kChinese); }

TEST_F(WindowScreenshots, TheWindowInEnglish) { Run(kEnglish); }

} // namespace
