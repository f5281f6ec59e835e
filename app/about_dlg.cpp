/*
 * Builds the whole about box in its constructor from fixed template positions, so there is no
 * later set-up step before it is shown. The labels and the button are children of the dialog,
 * which deletes them with itself.
 */
#include "app/about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/ui_texts.h"
#include "resources/qt_resources.h"

namespace {

constexpr int kPixelsPerUnit = 2; // dialog units of the template, in pixels

// Position and size scale alike: Units(14, 14, 20, 20) is a 40 x 40 pixel rectangle at (28, 28).
QRect Units(int x, int y, int w, int h) {
    return QRect(x * kPixelsPerUnit, y * kPixelsPerUnit, w * kPixelsPerUnit, h * kPixelsPerUnit);
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    KvInitQtResources();
    setWindowTitle(UiTextUtf8(ABOUT_CAPTION));
    // Only the size of the rectangle is used: 340 x 124 pixels.
    setFixedSize(Units(0, 0, 170, 62).size());
    setModal(true);
    // "MS Shell Dlg", 9 points: 12 pixels, which the 2-pixel dialog unit is measured from.
    QFont dialogFont(QStringLiteral("WenQuanYi Micro Hei"));
    dialogFont.setPixelSize(12);
    setFont(dialogFont);

    // The icon control shows the 32 x 32 icon at its top-left corner.
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setGeometry(Units(14, 14, 20, 20));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setPixmap(QIcon(RES_ICON_APP).pixmap(32, 32));
    icon->setAccessibleName(tr("Morvane 图标"));

    auto* version = new QLabel(UiTextUtf8(ABOUT_VERSION_TEXT), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setGeometry(Units(42, 14, 114, 8));
    // Plain text keeps QLabel from guessing at markup in the string.
    version->setTextFormat(Qt::PlainText);

    auto* rights = new QLabel(UiTextUtf8(ABOUT_RIGHTS_TEXT), this);
    rights->setObjectName(QStringLiteral("aboutRights"));
    rights->setGeometry(Units(42, 26, 114, 8));
    rights->setTextFormat(Qt::PlainText);

    auto* ok = new QPushButton(UiTextUtf8(ABOUT_OK_TEXT), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setProperty("kvId", 1);
    ok->setGeometry(Units(113, 41, 50, 14));
    ok->setDefault(true);
    ok->setAccessibleDescription(tr("关闭此对话框"));
    // accept ends a modal exec with QDialog::Accepted.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
