// Pictures of the controls for people to look at: one shaded button in its
// three looks (and disabled) and the progress bar at 0 %, at 37 % with a
// text and at 100 %, written as PNG files into the build tree.
#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <memory>

#include "controls/shade_button_st.h"
#include "controls/text_progress_ctrl.h"
#include "resources/qt_resources.h"
#include "tests/controls/gui_env.h"

namespace {

const auto* kApp = ::testing::AddGlobalTestEnvironment(new ControlsQtEnvironment);

// Writes the widget's picture and reads it back, to check that the file decodes to the same size.
// A failed ASSERT leaves only this helper, so the calling test goes on to its next picture.
void Save(QWidget* widget, const char* name) {
    const QString path = PictureDir() + QLatin1Char('/') + QLatin1String(name);
    const QImage image = Grab(widget);
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
    QImage back(path);
    EXPECT_EQ(back.size(), image.size());
}

TEST(ControlsRenderTest, ShadedButtonInItsThreeLooks) {
    QDialog dialog;
    dialog.resize(200, 80);
    auto* button = new CShadeButtonST(&dialog);
    button->setGeometry(20, 20, 150, 44);
    button->SetShade();
    KvInitQtResources();
    const QPixmap icon(QString::fromLatin1(RES_ICON_OPEN));
    // A null pixmap means the icon path could not be loaded, and the pictures would lack their
    // icon.
    ASSERT_FALSE(icon.isNull());
    ASSERT_EQ(button->SetIcon(icon, CButtonST::ICON_AUTO_GREY), 0);
    button->setText(QStringLiteral("打开文件"));
    ASSERT_TRUE(ShowAndActivate(&dialog));

    // The middle of the 150 by 44 button, in its own coordinates.
    const QPoint centre(75, 22);
    Save(button, "shade_button_normal.png");
    // The order matters: the normal look is saved before the pointer enters, and the pressed look
    // while the button is still held.
    MouseMoveTo(button, centre);
    ASSERT_TRUE(button->IsHovered());
    Save(button, "shade_button_hover.png");
    MousePress(button, centre);
    ASSERT_TRUE(button->isDown());
    Save(button, "shade_button_pressed.png");
    MouseRelease(button, centre);
    // Disabled only after the release, so this picture does not show a held button.
    button->setEnabled(false);
    Save(button, "shade_button_disabled.png");
}

TEST(ControlsRenderTest, ProgressBarAtThreePositions) {
    QWidget parent;
    parent.resize(360, 40);
    auto* bar = new CTextProgressCtrl(&parent);
    bar->setGeometry(10, 10, 340, 22);
    ASSERT_TRUE(ShowAndActivate(&parent));

    bar->SetRange(0, 100);
    bar->SetPos(0);
    Save(bar, "progress_0.png");
    bar->SetPos(37);
    // This text replaces the computed percentage, so its "37%" is simply part of the string.
    bar->setText(QStringLiteral("正在写入语音数据 37%"));
    Save(bar, "progress_37_text.png");
    bar->setText(QString());
    bar->SetPos(100);
    Save(bar, "progress_100.png");
}

} // namespace
