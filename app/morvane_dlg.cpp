#include "app/morvane_dlg.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include "app/about_dlg.h"
#include "app/file_filters.h"
#include "app/main_dialog_layout.h"
#include "app/main_dialog_texts.h"
#include "app/message_prompts.h"
#include "app/settings_command.h"
#include "app/ui_call_queue.h"
#include "app/update_texts.h"
#include "app/window_socket_protocol.h"
#include "common_z85/tool_version.h"
#include "controls/control_id.h"
#include "controls/shade_button_st.h"
#include "controls/text_progress_ctrl.h"
#include "core/text_codec.h"
#include "resources/qt_resources.h"

namespace {

QString Ui(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }
QString Ui(const char* gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

int32_t Scaled(int32_t units) { return units * MAIN_DIALOG_PIXELS_PER_DU; }

} // namespace

std::string MainCaptionText(int32_t state, const CalendarTime& stamp) {
    std::string text = UPDATE_CAPTION;
    switch (state) {
    case CAPTION_CONNECTING:
        text += MAIN_CAPTION_CONNECTING;
        break;
    case CAPTION_CONNECTED: {
        char date[16];
        CalendarDateText(&stamp, date, sizeof date);
        text += MAIN_CAPTION_CONNECTED;
        text += MAIN_CAPTION_VERSION;
        text += date;
        break;
    }
    case CAPTION_NO_DEVICE:
        text += UPDATE_TEXT_NOT_CONNECTED;
        break;
    default:
        break;
    }
    return text;
}

CMorvaneDlg::CMorvaneDlg(QWidget* parent)
    : CBkDialog(parent), m_ui(std::make_unique<UiCallQueue>()) {
    KvInitQtResources();
    m_hIcon.addFile(RES_ICON_APP);
    m_hIcon.addFile(RES_ICON_APP_LARGE);
    setWindowIcon(m_hIcon);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    setFixedSize(Scaled(MAIN_DIALOG_WIDTH_DU), Scaled(MAIN_DIALOG_HEIGHT_DU));
    BuildControls();
    ShowCaption(CAPTION_STARTUP, CalendarTime{});
}

CMorvaneDlg::~CMorvaneDlg() { m_ui->CancelCalls(); }

void CMorvaneDlg::PlaceControl(QWidget* widget, int32_t id) {
    const MainDialogItem* item = MainDialogItemOf(id);
    SetControlId(widget, id);
    widget->setGeometry(Scaled(item->x), Scaled(item->y), Scaled(item->width),
                        Scaled(item->height));
}

CShadeButtonST* CMorvaneDlg::MakeButton(int32_t id, const char* gbkCaption, const char* icon,
                                        bool greyAtRest) {
    auto* button = new CShadeButtonST(this);
    PlaceControl(button, id);
    button->SetShade();
    if (greyAtRest) {
        button->SetIcon(QPixmap(icon), CButtonST::ICON_AUTO_GREY);
    } else {
        button->SetIcon(QPixmap(icon));
    }
    button->setText(Ui(gbkCaption));
    button->setAutoDefault(false);
    return button;
}

void CMorvaneDlg::BuildControls() {
    // In the template's order, which is also the tab order.
    m_banner = new QLabel(this);
    PlaceControl(m_banner, IDC_MAIN_BANNER);
    m_banner->setPixmap(QPixmap(RES_BITMAP_BANNER));

    m_groupFile = new QGroupBox(Ui(MAIN_GROUP_FILE), this);
    PlaceControl(m_groupFile, IDC_MAIN_GROUP_FILE);
    m_status = new QLabel(this);
    PlaceControl(m_status, IDC_MAIN_STATUS);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_btnOpen = MakeButton(IDC_MAIN_OPEN, MAIN_BUTTON_OPEN, RES_ICON_OPEN, true);

    m_groupProgress = new QGroupBox(Ui(MAIN_GROUP_PROGRESS), this);
    PlaceControl(m_groupProgress, IDC_MAIN_GROUP_PROGRESS);
    m_progress = new CTextProgressCtrl(this);
    PlaceControl(m_progress, IDC_MAIN_PROGRESS);

    m_btnConfig = MakeButton(IDC_MAIN_CONFIG, MAIN_BUTTON_CONFIG, RES_ICON_CONFIGURE, false);
    m_btnUpdate = MakeButton(IDC_MAIN_UPDATE, MAIN_BUTTON_UPDATE, RES_ICON_UPDATE, false);
    m_btnClose = MakeButton(IDC_MAIN_CLOSE, MAIN_BUTTON_CLOSE, RES_ICON_CLOSE, false);

    connect(m_btnOpen, &QPushButton::clicked, this, [this] { OnOpen(); });
    connect(m_btnConfig, &QPushButton::clicked, this, [this] { OnConfig(); });
    connect(m_btnClose, &QPushButton::clicked, this, [this] { accept(); });

    m_btnConfig->setEnabled(false);
    m_btnUpdate->setEnabled(false);
    m_btnUpdate->setFocus();
}

QWidget* CMorvaneDlg::Control(int32_t id) const { return FindControlById(this, id); }

void CMorvaneDlg::ShowCaption(int32_t state, const CalendarTime& stamp) {
    setWindowTitle(Ui(MainCaptionText(state, stamp)));
}

void CMorvaneDlg::SetStatusText(const std::string& gbkText) { m_status->setText(Ui(gbkText)); }

QString CMorvaneDlg::StatusText() const { return m_status->text(); }

QString CMorvaneDlg::ProgressText() const { return m_progress->DisplayText(); }

int32_t CMorvaneDlg::ProgressPos() const { return m_progress->GetPos(); }

int32_t CMorvaneDlg::ProgressMaximum() const {
    int32_t lower = 0;
    int32_t upper = 0;
    m_progress->GetRange(lower, upper);
    return upper;
}

bool CMorvaneDlg::IsUpdateRunning() const { return m_updateRunning.load(); }

// ---- Files ------------------------------------------------------------------

void CMorvaneDlg::OnOpen() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(QtNameFilters(MAIN_FILTER_PACKAGE));
    dialog.setDefaultSuffix(MAIN_DEFAULT_EXTENSION);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    ChoosePackage(dialog.selectedFiles().first());
}

void CMorvaneDlg::ChoosePackage(const QString& path) {
    m_localPackagePath = QFile::encodeName(path).toStdString();
    m_status->setText(path);
    if (IsDeviceConnected()) {
        m_btnUpdate->setEnabled(true);
    }
}

void CMorvaneDlg::OnDropFiles(const QStringList& paths) {
    if (IsUpdateRunning() || paths.isEmpty()) {
        return;
    }
    // Only the first file counts, and only a package file.
    if (IsPackageFileName(QFile::encodeName(paths.first()).toStdString())) {
        ChoosePackage(paths.first());
    }
}

void CMorvaneDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void CMorvaneDlg::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    OnDropFiles(paths);
    event->acceptProposedAction();
}

void CMorvaneDlg::OnConfig() {
    MessageBoxPrompts prompts(this);
    RunSettingsCommand(m_device, this, prompts);
}

// ---- Menu and window commands -----------------------------------------------

void CMorvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The version item that the window menu carries on other systems: the
    // first item, and choosing it does nothing.
    QMenu menu(this);
    menu.setObjectName("windowMenu");
    char text[64];
    std::snprintf(text, sizeof text, "%s%s%d", MAIN_MENU_BRAND, MAIN_MENU_VERSION, TOOL_VERSION);
    menu.addAction(Ui(text));
    menu.exec(event->globalPos());
}

void CMorvaneDlg::OnSysCommand(uint32_t id) {
    if ((id & 0xFFF0u) == WINDOW_SYS_ABOUT) {
        CAboutDlg about(this);
        about.exec();
    } else if (id == WINDOW_SAVE_DEVICE_INFO) {
        SaveDeviceInfoCommand();
    } else if (id == WINDOW_DUMP_SERVER_DATA) {
        DumpServerDataCommand();
    }
}

void CMorvaneDlg::BringToFront() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
}

std::string CMorvaneDlg::WindowCommandStatus(uint32_t id) {
    if ((id & 0xFFF0u) == WINDOW_SYS_ABOUT) {
        return "about box shown";
    }
    if (IsUpdateRunning()) {
        return "an update is running: the command is refused";
    }
    if (!IsDeviceConnected()) {
        return "no device connected";
    }
    return "the file dialog is open in the window";
}

std::string CMorvaneDlg::OnWindowSysCommand(uint32_t id) {
    if ((id & 0xFFF0u) != WINDOW_SYS_ABOUT && id != WINDOW_SAVE_DEVICE_INFO &&
        id != WINDOW_DUMP_SERVER_DATA) {
        return "not a command of this window: system command " + std::to_string(id);
    }
    QTimer::singleShot(0, this, [this, id] { OnSysCommand(id); });
    return WindowCommandStatus(id);
}

std::string CMorvaneDlg::OnWindowCommand(uint32_t id) {
    if (id != WINDOW_SAVE_DEVICE_INFO) {
        return "not a command of this window: command " + std::to_string(id);
    }
    QTimer::singleShot(0, this, [this] { SaveDeviceInfoCommand(); });
    return WindowCommandStatus(id);
}

// ---- UpdateHost -------------------------------------------------------------

void CMorvaneDlg::EnableButton(int32_t id, bool enable) {
    if (!m_ui->IsUiThread()) {
        m_ui->Post([this, id, enable] { EnableButton(id, enable); });
        return;
    }
    if (QWidget* button = Control(id)) {
        button->setEnabled(enable);
    }
}

void CMorvaneDlg::SetProgressText(const std::string& gbkText) {
    if (!m_ui->IsUiThread()) {
        m_ui->Post([this, gbkText] { SetProgressText(gbkText); });
        return;
    }
    m_progress->setText(Ui(gbkText));
}

void CMorvaneDlg::SetProgressRange(int32_t lower, int32_t upper) {
    if (!m_ui->IsUiThread()) {
        m_ui->Post([this, lower, upper] { SetProgressRange(lower, upper); });
        return;
    }
    m_progress->SetRange(lower, upper);
}

void CMorvaneDlg::SetProgressPos(int32_t pos) {
    if (!m_ui->IsUiThread()) {
        m_ui->Post([this, pos] { SetProgressPos(pos); });
        return;
    }
    m_progress->SetPos(pos);
}

int32_t CMorvaneDlg::SelectProvinces(const UpdatePackage*, uint32_t, int32_t*, int32_t*) {
    // The province dialog comes with its own entry point.
    return 1;
}

int32_t CMorvaneDlg::RunMessageBox(const std::string& gbkText, const std::string& gbkCaption,
                                   MessageIcon icon, bool yesNo) {
    QMessageBox box(this);
    box.setWindowTitle(Ui(gbkCaption));
    box.setText(Ui(gbkText));
    box.setIcon(icon == MESSAGE_ICON_ERROR         ? QMessageBox::Critical
                : icon == MESSAGE_ICON_INFORMATION ? QMessageBox::Information
                                                   : QMessageBox::Question);
    box.setStandardButtons(yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    return box.exec();
}

void CMorvaneDlg::ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                              MessageIcon icon) {
    if (m_ui->IsUiThread()) {
        RunMessageBox(gbkText, gbkCaption, icon, false);
        return;
    }
    m_ui->Call([&] { RunMessageBox(gbkText, gbkCaption, icon, false); });
}

bool CMorvaneDlg::AskYesNo(const std::string& gbkText, const std::string& gbkCaption) {
    if (m_ui->IsUiThread()) {
        return RunMessageBox(gbkText, gbkCaption, MESSAGE_ICON_QUESTION, true) == QMessageBox::Yes;
    }
    bool yes = false;
    m_ui->Call([&] {
        yes = RunMessageBox(gbkText, gbkCaption, MESSAGE_ICON_QUESTION, true) == QMessageBox::Yes;
    });
    return yes;
}

void CMorvaneDlg::CancelQuestions() {
    // A message box of the update that is open now closes as if cancelled.
    for (QMessageBox* box : findChildren<QMessageBox*>()) {
        box->reject();
    }
}

void CMorvaneDlg::ShowSessionView(const SessionView& view) {
    setWindowTitle(QString::fromStdString(view.caption));
    m_btnConfig->setEnabled(view.configureEnabled);
    m_btnUpdate->setEnabled(view.updateEnabled);
    m_btnOpen->setEnabled(view.openEnabled);
    m_btnClose->setEnabled(view.closeEnabled);
    m_status->setText(QString::fromStdString(view.statusLine));
}

bool CMorvaneDlg::IsDeviceConnected() {
    return m_device != nullptr && m_device->channel != nullptr &&
           m_device->channel->link != nullptr;
}
