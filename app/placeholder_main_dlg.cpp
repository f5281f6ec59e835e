/*
 * Shows a fixed caption and one line of text, and answers each window command with a status
 * string; only the about command opens anything.
 */
#include "app/placeholder_main_dlg.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/about_dlg.h"
#include "app/window_socket_protocol.h"

PlaceholderMainDlg::PlaceholderMainDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("数据更新服务"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("设备更新请使用 kvtool update。"), this));
    resize(564, 500);
}

void PlaceholderMainDlg::BringToFront() {
    showNormal();
    raise();
    activateWindow();
}

std::string PlaceholderMainDlg::OnWindowSysCommand(uint32_t id) {
    // The mask drops the low four bits, so ids 16 to 31 all compare as 16.
    if ((id & 0xFFF0) == WINDOW_SYS_ABOUT) {
        auto* about = new CAboutDlg(this);
        // open() returns at once, so the box has to delete itself when closed.
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->open();
        return "about box shown";
    }
    return "not available in this window";
}

std::string PlaceholderMainDlg::OnWindowCommand(uint32_t) { return "not available in this window"; }
