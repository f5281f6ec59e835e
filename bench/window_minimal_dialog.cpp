// The smallest Qt 6 dialog that shows what the main window shows: the banner
// picture, two group boxes with a status line and a progress bar, and four
// buttons with their icons and Chinese captions, at the window's size. The
// window benchmark (window_bench) measures the window against it.
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

#include "resources/qt_resources.h"
#include "session/main_dialog_layout.h"

namespace {

QRect Place(int32_t id) {
    for (const MainDialogItem& item : kMainDialogItems) {
        if (item.id == id) {
            const int s = MAIN_DIALOG_PIXELS_PER_DU;
            return QRect(item.x * s, item.y * s, item.width * s, item.height * s);
        }
    }
    return QRect();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    KvInitQtResources();
    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8("数据更新服务"));
    dialog.setFixedSize(MAIN_DIALOG_WIDTH_DU * MAIN_DIALOG_PIXELS_PER_DU,
                        MAIN_DIALOG_HEIGHT_DU * MAIN_DIALOG_PIXELS_PER_DU);
    auto* banner = new QLabel(&dialog);
    banner->setGeometry(Place(IDC_MAIN_BANNER));
    banner->setPixmap(QPixmap(RES_BITMAP_BANNER));
    (new QGroupBox(QString::fromUtf8("更新文件"), &dialog))
        ->setGeometry(Place(IDC_MAIN_GROUP_FILE));
    (new QLabel(&dialog))->setGeometry(Place(IDC_MAIN_STATUS));
    (new QGroupBox(QString::fromUtf8("更新进度"), &dialog))
        ->setGeometry(Place(IDC_MAIN_GROUP_PROGRESS));
    (new QProgressBar(&dialog))->setGeometry(Place(IDC_MAIN_PROGRESS));
    const struct {
        int32_t id;
        const char* text;
        const char* icon;
    } buttons[] = {{IDC_MAIN_OPEN, "打开", RES_ICON_OPEN},
                   {IDC_MAIN_CONFIG, "配置", RES_ICON_CONFIGURE},
                   {IDC_MAIN_UPDATE, "更新", RES_ICON_UPDATE},
                   {IDC_MAIN_CLOSE, "关闭", RES_ICON_CLOSE}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QIcon(b.icon), QString::fromUtf8(b.text), &dialog);
        button->setGeometry(Place(b.id));
    }
    dialog.show();
    return app.exec();
}
