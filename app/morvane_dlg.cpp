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
#include <QMetaObject>
#include <QMimeData>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "app/about_dlg.h"
#include "app/file_filters.h"
#include "app/message_box.h"
#include "app/message_prompts.h"
#include "app/province_dialog.h"
#include "app/settings_dialog_command.h"
#include "app/ui_texts.h"
#include "common_z85/tool_version.h"
#include "controls/control_id.h"
#include "controls/shade_button_st.h"
#include "controls/text_progress_ctrl.h"
#include "core/log.h"
#include "resources/qt_resources.h"
#include "session/main_dialog_layout.h"
#include "session/main_dialog_texts.h"
#include "session/update_texts.h"
#include "window_channel/window_socket_protocol.h"

namespace {

int32_t Scaled(int32_t units) { return units * MAIN_DIALOG_PIXELS_PER_DU; }

// How long the session waits for the window's first paint at most.
constexpr int kSessionStartDelayMs = 500;

} // namespace

CMorvaneDlg::CMorvaneDlg(const SessionOptions& options, QWidget* parent) : CBkDialog(parent) {
    KvInitQtResources();
    QIcon icon(RES_ICON_APP);
    icon.addFile(RES_ICON_APP_LARGE);
    setWindowIcon(icon);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    setFixedSize(Scaled(MAIN_DIALOG_WIDTH_DU), Scaled(MAIN_DIALOG_HEIGHT_DU));
    BuildControls();
    setWindowTitle(UiText(UPDATE_CAPTION));
    DescribeControls();
    m_session = std::make_unique<UpdateSession>(*this, *this, options);
}

CMorvaneDlg::~CMorvaneDlg() {
    // The session goes first: its close waits for the worker and stops every
    // thread that could still post to this window.
    m_session.reset();
}

void CMorvaneDlg::PlaceControl(QWidget* widget, int32_t id) {
    const MainDialogItem* item = MainDialogItemOf(id);
    SetControlId(widget, id);
    widget->setGeometry(Scaled(item->x), Scaled(item->y), Scaled(item->width),
                        Scaled(item->height));
}

// A group box as the template draws one: an etched frame whose top line runs
// through the middle of the title, which sits a little in from the left edge
// on the dialog's background (the platform styles put the title above the
// frame instead).
static void StyleGroupBox(QGroupBox* box) {
    const int half = box->fontMetrics().height() / 2;
    box->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid #a0a0a0; border-radius: 0px;"
                                      " margin-top: %1px; }"
                                      "QGroupBox::title { subcontrol-origin: margin;"
                                      " subcontrol-position: top left; left: 7px;"
                                      " padding: 0px 2px; }")
                           .arg(half));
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
    button->setText(UiText(gbkCaption));
    button->setAutoDefault(false);
    return button;
}

void CMorvaneDlg::BuildControls() {
    // In the template's order, which is also the tab order.
    m_banner = new QLabel(this);
    PlaceControl(m_banner, IDC_MAIN_BANNER);
    m_banner->setPixmap(QPixmap(RES_BITMAP_BANNER));

    m_groupFile = new QGroupBox(UiText(MAIN_GROUP_FILE), this);
    PlaceControl(m_groupFile, IDC_MAIN_GROUP_FILE);
    m_status = new QLabel(this);
    PlaceControl(m_status, IDC_MAIN_STATUS);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_btnOpen = MakeButton(IDC_MAIN_OPEN, MAIN_BUTTON_OPEN, RES_ICON_OPEN, true);

    m_groupProgress = new QGroupBox(UiText(MAIN_GROUP_PROGRESS), this);
    PlaceControl(m_groupProgress, IDC_MAIN_GROUP_PROGRESS);
    StyleGroupBox(m_groupFile);
    StyleGroupBox(m_groupProgress);
    m_progress = new CTextProgressCtrl(this);
    PlaceControl(m_progress, IDC_MAIN_PROGRESS);

    m_btnConfig = MakeButton(IDC_MAIN_CONFIG, MAIN_BUTTON_CONFIG, RES_ICON_CONFIGURE, false);
    m_btnUpdate = MakeButton(IDC_MAIN_UPDATE, MAIN_BUTTON_UPDATE, RES_ICON_UPDATE, false);
    m_btnClose = MakeButton(IDC_MAIN_CLOSE, MAIN_BUTTON_CLOSE, RES_ICON_CLOSE, false);

    connect(m_btnOpen, &QPushButton::clicked, this, [this] { OnOpen(); });
    connect(m_btnConfig, &QPushButton::clicked, this, [this] { OnConfig(); });
    connect(m_btnUpdate, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(m_btnClose, &QPushButton::clicked, this, [this] { accept(); });

    m_btnConfig->setEnabled(false);
    m_btnUpdate->setEnabled(false);
    m_btnUpdate->setFocus();
}

void CMorvaneDlg::DescribeControls() {
    setAccessibleDescription(tr("更新并配置 GPS 测速设备"));
    m_banner->setAccessibleName(tr("Morvane 横幅"));
    m_banner->setAccessibleDescription(tr("夜色中的公路，路旁有测速摄像头、卫星和限速 60 的标志"));
    m_groupFile->setAccessibleDescription(tr("所选的更新文件或网络版本"));
    m_status->setAccessibleDescription(tr("版本检查的结果，或所选文件的路径"));
    m_btnOpen->setAccessibleDescription(tr("选择本地的更新文件（.dkv）"));
    m_groupProgress->setAccessibleDescription(tr("当前操作的进度"));
    // The bar's own description is the text it shows (CTextProgressCtrl).
    m_progress->setAccessibleName(UiText(MAIN_GROUP_PROGRESS));
    m_btnConfig->setAccessibleDescription(tr("修改设备的设置"));
    m_btnUpdate->setAccessibleDescription(tr("把数据、程序和引导程序写入设备"));
    m_btnClose->setAccessibleDescription(tr("关闭本程序"));
}

QWidget* CMorvaneDlg::Control(int32_t id) const { return FindControlById(this, id); }

QString CMorvaneDlg::StatusText() const { return m_status->text(); }

QString CMorvaneDlg::ProgressText() const { return m_progress->DisplayText(); }

int32_t CMorvaneDlg::ProgressPos() const { return m_progress->GetPos(); }

int32_t CMorvaneDlg::ProgressMaximum() const {
    int32_t lower = 0;
    int32_t upper = 0;
    m_progress->GetRange(lower, upper);
    return upper;
}

// ---- Start and end ----------------------------------------------------------------

void CMorvaneDlg::showEvent(QShowEvent* event) {
    CBkDialog::showEvent(event);
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
}

bool CMorvaneDlg::OnInitDialog() {
    // The province dialog is made when an update first needs it
    // (SelectProvinces) and kept from then on: most runs never show it.
    LogWrite("MorvaneDlg", 577, "CMorvaneDlg::OnInitDialog", "start");
    if (m_session->Device() == nullptr) {
        RunMessageBox(MAIN_TEXT_CONTEXT_ERROR, UPDATE_CAPTION, QMessageBox::NoIcon, false, false);
        QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
        return false;
    }
    // The session (the device scan, then the version check) starts once the
    // window's first paint is out (paintEvent), so that the window shows at
    // once; at the latest after kSessionStartDelayMs (a window that starts
    // hidden or minimised is not painted).
    QTimer::singleShot(kSessionStartDelayMs, this, [this] { StartSession(); });
    return true;
}

void CMorvaneDlg::paintEvent(QPaintEvent* event) {
    CBkDialog::paintEvent(event);
    if (m_initialised && !m_sessionStarted) {
        // Queued: it runs after this paint has been handed to the screen.
        QTimer::singleShot(0, this, [this] { StartSession(); });
    }
}

void CMorvaneDlg::StartSession() {
    if (m_sessionStarted || m_ended) {
        return;
    }
    m_sessionStarted = true;
    m_session->Start();
}

void CMorvaneDlg::done(int result) {
    if (!m_ended) {
        m_ended = true;
        // Bounded: a running update gets its time, then its transfers are cancelled.
        m_session->Close();
    }
    CBkDialog::done(result);
}

// ---- Commands ----------------------------------------------------------------------

void CMorvaneDlg::OnUpdate() { m_session->OnUpdate(); }

void CMorvaneDlg::OnOpen() {
    QFileDialog dialog(this);
    dialog.setObjectName("openPackageDialog");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(QtNameFilters(MAIN_FILTER_PACKAGE));
    dialog.setDefaultSuffix(MAIN_DEFAULT_EXTENSION);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    m_session->OnOpen(QFile::encodeName(dialog.selectedFiles().first()).toStdString());
}

void CMorvaneDlg::OnConfig() {
    if (m_session->IsUpdateRunning()) {
        return; // the button is disabled meanwhile; a click still queued does nothing
    }
    MessageBoxPrompts prompts(this);
    RunSettingsCommand(*m_session, this, prompts);
}

void CMorvaneDlg::OnDropFiles(const QStringList& paths) {
    // Only the first file counts; the session takes a package file only, and
    // none while an update runs.
    if (!paths.isEmpty()) {
        m_session->OnDropFile(QFile::encodeName(paths.first()).toStdString());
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

// ---- Menu and window commands --------------------------------------------------------

void CMorvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The version item that the window menu carries on other systems: the
    // first item, and choosing it does nothing.
    QMenu menu(this);
    menu.setObjectName("windowMenu");
    menu.addAction(QString::fromLatin1(MAIN_MENU_BRAND) + UiText(MAIN_MENU_VERSION) +
                   QString::number(TOOL_VERSION));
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
    if (m_session->IsUpdateRunning()) {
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

// ---- UpdateHost ----------------------------------------------------------------------

void CMorvaneDlg::SetProgressText(const std::string& gbkText) {
    QString text = UiComposedText(gbkText);
    m_progress->setText(text);
    emit progressTextSet(text);
}

void CMorvaneDlg::SetProgressRange(int32_t lower, int32_t upper) {
    m_progress->SetRange(lower, upper);
}

void CMorvaneDlg::SetProgressPos(int32_t pos) { m_progress->SetPos(pos); }

int32_t CMorvaneDlg::SelectProvinces(const UpdatePackage* package, uint32_t capacity,
                                     int32_t* confirmed, int32_t selection[PROVINCE_COUNT]) {
    // The update worker's request, handed to this thread by the session while
    // the worker waits: the modal dialog runs here and nowhere else.
    if (QThread::currentThread() != thread() || !m_initialised) {
        LogWrite("MorvaneDlg", __LINE__, "CMorvaneDlg::SelectProvinces",
                 "province request off the user-interface thread refused");
        return 1;
    }
    if (m_provinceDlg == nullptr) {
        m_provinceDlg = std::make_unique<CDialogProvince>(this);
    }
    m_question = m_provinceDlg.get();
    std::optional<ProvinceFlags> flags = m_provinceDlg->ChooseProvinces(package, capacity);
    m_question = nullptr;
    if (!flags) {
        return 1;
    }
    *confirmed = m_provinceDlg->m_confirmed;
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        selection[i] = (*flags)[i];
    }
    return 0;
}

int CMorvaneDlg::RunMessageBox(const std::string& gbkText, const std::string& gbkCaption, int icon,
                               bool yesNo, bool isQuestion) {
    QMessageBox box(this);
    PrepareMessageBox(box, UiText(gbkCaption), UiComposedText(gbkText),
                      static_cast<QMessageBox::Icon>(icon),
                      yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    if (isQuestion) {
        m_question = &box;
    }
    int answer = box.exec();
    if (isQuestion) {
        m_question = nullptr;
    }
    return answer;
}

void CMorvaneDlg::ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                              MessageIcon icon) {
    RunMessageBox(gbkText, gbkCaption, MessageBoxIcon(icon), false, true);
}

bool CMorvaneDlg::AskYesNo(const std::string& gbkText, const std::string& gbkCaption) {
    return RunMessageBox(gbkText, gbkCaption, QMessageBox::Question, true, true) ==
           QMessageBox::Yes;
}

void CMorvaneDlg::CancelQuestions() {
    if (m_question != nullptr) {
        m_question->reject();
    }
}

void CMorvaneDlg::ShowSessionView(const SessionView& view) {
    setWindowTitle(UiComposedTextUtf8(view.caption));
    m_btnConfig->setEnabled(view.configureEnabled);
    m_btnUpdate->setEnabled(view.updateEnabled);
    m_btnOpen->setEnabled(view.openEnabled);
    m_btnClose->setEnabled(view.closeEnabled);
    // The chosen file's path is shown as it is; the other lines are the
    // session's texts.
    m_status->setText(view.status == SESSION_STATUS_PACKAGE_FILE
                          ? QString::fromStdString(view.statusLine)
                          : UiComposedTextUtf8(view.statusLine));
}

void CMorvaneDlg::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

bool CMorvaneDlg::IsDeviceConnected() { return KV_Machine_isConnected(m_session->Device()) != 0; }
