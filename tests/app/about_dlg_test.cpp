// The about box on the offscreen platform: template size, texts, icon, the OK
// button, and a picture of it under the build tree.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/about_dlg.h"
#include "tests/support/qt_environment.h"

namespace {

// Opens the about box without blocking, once to check its size, texts, icon and picture and leave
// through OK, and once to leave through Escape. The environment is registered during static
// initialization, before googletest runs the tests, and googletest takes ownership of it.
const auto* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(AboutBox, ShowsTemplate100AndClosesWithOk) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Morvane"));
    EXPECT_EQ(about.size(), QSize(340, 124)) << "170 x 62 dialog units at 2 pixels";
    about.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));

    struct Text {
        const char* name;
        const char* text;
    };
    for (Text t : {Text{"aboutVersion", "Morvane，2.0 版"},
                   Text{"aboutRights", "版权所有 (C) 2024 Morvane 开发者"}}) {
        auto* label = about.findChild<QLabel*>(QString::fromLatin1(t.name));
        ASSERT_NE(label, nullptr) << t.name;
        EXPECT_EQ(label->text(), QString::fromUtf8(t.text));
        // The size hint is the room the text wants at the current font, so a label smaller than
        // its hint would clip the text.
        EXPECT_LE(label->sizeHint().width(), label->width()) << t.name << " is not cut off";
        EXPECT_LE(label->sizeHint().height(), label->height()) << t.name;
        EXPECT_TRUE(about.rect().contains(label->geometry())) << t.name;
    }
    auto* icon = about.findChild<QLabel*>(QStringLiteral("aboutIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pixmap().size(), QSize(32, 32)) << "icon 128 from the resources";

    QPushButton* ok = nullptr;
    // The button is picked by its kvId of 1, not by its caption, so the caption can be checked
    // separately below.
    for (auto* button : about.findChildren<QPushButton*>()) {
        if (button->property("kvId").toInt() == 1) {
            ok = button;
        }
    }
    ASSERT_NE(ok, nullptr) << "IDOK";
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_TRUE(about.rect().contains(ok->geometry()));

    // Saving a pixmap does not create missing directories, so the path has to be made first.
    QDir().mkpath(QStringLiteral(KV_SCREENSHOT_DIR));
    EXPECT_TRUE(about.grab().save(QStringLiteral(KV_SCREENSHOT_DIR "/about_box.png")));

    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(AboutBox, EscapeClosesIt) {
    CAboutDlg about;
    about.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    // open() has already returned, so the test sends the key itself and can check the result
    // straight afterwards.
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Rejected);
}

} // namespace
