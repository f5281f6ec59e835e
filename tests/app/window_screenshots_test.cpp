// Pictures of the main window in its states, taken along a real run against a
// simulated device and a slow loopback server, and of the about box, written
// as PNG files under the build tree's "screenshots" folder for people to look
// at: main_no_device.png, main_connected.png, main_downloading.png,
// main_updating.png, main_success.png (with main_success_box.png) and
// about_box.png.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "package/archive_writer.h"
#include "package/package_writer.h"
#include "session/main_dialog_layout.h"
#include "tests/app/window_fixture.h"
#include "tests/session/workflow_fixture.h"

namespace {

class WindowScreenshots : public WindowTest {
protected:
    void Shoot(QWidget* widget, const std::string& name) {
        std::string path = SaveScreenshot(widget, name);
        QImage image(QString::fromStdString(path));
        EXPECT_FALSE(image.isNull()) << path;
        shots_.push_back(name);
    }
    std::vector<std::string> shots_;
};

TEST_F(WindowScreenshots, TheWindowInItsStatesAndTheAboutBox) {
    std::vector<uint8_t> package;
    std::string error;
    ASSERT_EQ(BuildPackageBytes(FullPackage(), &package, &error), 1) << error;
    std::string zip = dir_.file("pkg.zip");
    ASSERT_EQ(WriteZipArchive(zip.c_str(), {{"pkg.dkv", package}}, &error), 1) << error;
    ServeSlowly("/UserFiles/File/pkg.zip", ReadWholeFile(zip), 16 * 1024);
    ServeVersion("20240601", server_.Url("/UserFiles/File/pkg.zip"));

    OpenWindow();
    ASSERT_TRUE(WaitForCaption("未连接硬件"));
    Shoot(dlg_.get(), "main_no_device.png");

    ASSERT_NE(PlugIn("p502-l5"), nullptr);
    ASSERT_TRUE(WaitWithEvents([&] { return dlg_->StatusText() == "网络版本号：20240601"; }));
    Shoot(dlg_.get(), "main_connected.png");

    bool downloading = false;
    bool updating = false;
    QObject scope;
    QObject::connect(dlg_.get(), &CMorvaneDlg::progressTextSet, &scope, [&](const QString& text) {
        if (!downloading && text.startsWith("下载进度") && !text.contains("100.00%")) {
            downloading = true;
            Shoot(dlg_.get(), "main_downloading.png");
        }
        if (!updating && text.contains("已更新") &&
            dlg_->ProgressPos() * 10 >= dlg_->ProgressMaximum() * 4) {
            updating = true;
            Shoot(dlg_.get(), "main_updating.png");
        }
    });
    auto success = [&](QWidget* box) {
        Shoot(dlg_.get(), "main_success.png");
        Shoot(box, "main_success_box.png");
        PressButton(QMessageBox::Ok)(box);
    };
    std::vector<ModalSeen> seen =
        AnswerModals([&] { Button(IDC_MAIN_UPDATE)->click(); }, {success}, 120000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8("更新成功！"));
    EXPECT_TRUE(downloading);
    EXPECT_TRUE(updating);

    auto about = [&](QWidget* box) {
        Shoot(box, "about_box.png");
        CancelDialog()(box);
    };
    seen = AnswerModals([&] { dlg_->OnWindowSysCommand(0x10); }, {about});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(shots_.size(), 7u);
}

} // namespace
