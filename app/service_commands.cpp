// The two service commands of the main window: the device report and the
// dump of the server data area, each into a file the user chooses.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "app/file_filters.h"
#include "app/message_box.h"
#include "app/morvane_dlg.h"
#include "app/ui_texts.h"
#include "common_z85/kv_info.h"
#include "controls/text_progress_ctrl.h"
#include "session/main_dialog_texts.h"
#include "session/server_area_dump.h"
#include "session/update_texts.h"

namespace {

// The save dialog of both commands; "" when cancelled.
QString AskSavePath(QWidget* owner, const char* filter) {
    QFileDialog dialog(owner);
    dialog.setObjectName("serviceSaveDialog");
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setNameFilters(QtNameFilters(filter));
    dialog.setDefaultSuffix(MAIN_DEFAULT_EXTENSION);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().first();
}

void Message(QWidget* owner, const char* gbkText, const char* caption, QMessageBox::Icon icon) {
    ExecMessageBox(owner, UiText(caption), UiText(gbkText), icon);
}

} // namespace

bool CMorvaneDlg::BeginDeviceCommand() {
    if (m_session->IsUpdateRunning()) {
        // The update worker uses the device now.
        Message(this, UPDATE_TEXT_UPDATING, "", QMessageBox::Information);
        return false;
    }
    if (!IsDeviceConnected()) {
        Message(this, UPDATE_TEXT_NOT_CONNECTED, "", QMessageBox::Critical);
        return false;
    }
    return true;
}

void CMorvaneDlg::SaveDeviceInfoCommand() {
    if (!BeginDeviceCommand()) {
        return;
    }
    QString path = AskSavePath(this, MAIN_FILTER_REPORT);
    if (path.isEmpty()) {
        return;
    }
    int ok = KV_Machine_saveInfoText(QFile::encodeName(path).constData(), m_session->Device());
    Message(this, ok ? SERVICE_TEXT_WRITE_OK : SERVICE_TEXT_WRITE_ERROR, "", QMessageBox::Critical);
}

void CMorvaneDlg::DumpServerDataCommand() {
    if (!BeginDeviceCommand()) {
        return;
    }
    QString path = AskSavePath(this, MAIN_FILTER_DUMP);
    if (path.isEmpty()) {
        return;
    }
    int32_t dumped = DumpServerArea(m_session->Device(), QFile::encodeName(path).constData());
    if (dumped == SERVER_DUMP_BUSY) {
        // Refused before anything was read: the bar was not touched.
        Message(this, UPDATE_TEXT_DEVICE_BUSY, "", QMessageBox::Critical);
        return;
    }
    if (dumped != SERVER_DUMP_OK) {
        Message(this, SERVICE_TEXT_WRITE_ERROR, "", QMessageBox::Critical);
    } else {
        Message(this, SERVICE_TEXT_WRITE_OK, SERVICE_CAPTION_TIPS, QMessageBox::NoIcon);
    }
    // The bar showed the dump's reading (and its failure) while the command
    // ran; once it has ended the bar says nothing of it, rather than look as
    // if an update had run.
    ClearProgress();
}

void CMorvaneDlg::ClearProgress() {
    SetProgressText("");
    SetProgressRange(0, 100);
    SetProgressPos(0);
}
