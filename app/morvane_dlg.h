// CMorvaneDlg: the program's main window. It shows the template 102 at two
// pixels per dialog unit: the banner, the status line with the open button,
// the text progress bar, and the configure, update and close buttons. It
// shows the device state in its caption, hosts the update (UpdateHost),
// takes package files by the open button and by dropping them, and runs the
// two service commands and the about box for the window commands that
// another program sends (WindowCommandTarget).
//
// Threads. Every widget belongs to the user-interface thread. The UpdateHost
// calls that come from other threads (the update worker, the task service,
// the download's messages) are queued for the user-interface thread; the
// ones that return an answer (SelectProvinces, ShowMessage, AskYesNo) wait
// for it, and are only ever made from a worker thread.
//
// Every control carries its numeric id as its object name and as the
// property "kvId", so that tests and other tools find it.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/update_host.h"
#include "app/window_command_target.h"
#include "common_z85/machine_context.h"
#include "controls/bk_dialog.h"

class QGroupBox;
class QLabel;
class QMenu;
class CShadeButtonST;
class CTextProgressCtrl;
class UiCallQueue;

// What the caption shows.
enum MainCaptionState : int32_t {
    CAPTION_STARTUP = 0,    // "数据更新服务"
    CAPTION_CONNECTING = 1, // ... "    正在连接..."
    CAPTION_CONNECTED = 2,  // ... "   连接成功！   当前版本：" and the data version
    CAPTION_NO_DEVICE = 3,  // ... "   未连接硬件！"
};

// The caption text (GBK) of a state; the stamp counts for the connected one
// ("%d%02d%02d" of its date, nothing when its year is 0).
std::string MainCaptionText(int32_t state, const CalendarTime& stamp);

class CMorvaneDlg : public CBkDialog, public UpdateHost, public WindowCommandTarget {
    Q_OBJECT

public:
    explicit CMorvaneDlg(QWidget* parent = nullptr);
    ~CMorvaneDlg() override;
    CMorvaneDlg(const CMorvaneDlg&) = delete;
    CMorvaneDlg& operator=(const CMorvaneDlg&) = delete;

    // The control with this id (kMainDialogItems), or null.
    QWidget* Control(int32_t id) const;

    // Caption, status line and the package file. User-interface thread.
    void ShowCaption(int32_t state, const CalendarTime& stamp);
    void SetStatusText(const std::string& gbkText);
    QString StatusText() const;
    // The progress bar's text as shown (UTF-8), its range and position.
    QString ProgressText() const;
    int32_t ProgressPos() const;
    int32_t ProgressMaximum() const;

    // The handlers of the window's commands. User-interface thread.
    void OnOpen();
    void OnConfig();
    void OnDropFiles(const QStringList& paths);
    void OnSysCommand(uint32_t id);
    void SaveDeviceInfoCommand();
    void DumpServerDataCommand();

    // Whether an update runs now (drops are ignored, the service commands
    // refuse).
    bool IsUpdateRunning() const;

    // UpdateHost. The answering calls from the user-interface thread are
    // refused (no dialog, "not confirmed" / No).
    void EnableButton(int32_t id, bool enable);
    void SetProgressText(const std::string& gbkText) override;
    void SetProgressRange(int32_t lower, int32_t upper) override;
    void SetProgressPos(int32_t pos) override;
    int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                            int32_t selection[PROVINCE_COUNT]) override;
    void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) override;
    void CancelQuestions() override;
    void ShowSessionView(const SessionView& view) override;
    bool IsDeviceConnected();

    // WindowCommandTarget. The commands run on the event loop after the
    // answer: the status line says what was started (or refused), and the
    // boxes and dialogs then open in the window.
    void BringToFront() override;
    std::string OnWindowSysCommand(uint32_t id) override;
    std::string OnWindowCommand(uint32_t id) override;

    // The device the service commands use (borrowed).
    void AttachDevice(MachineContext* device) { m_device = device; }
    MachineContext* Device() const { return m_device; }

    // The package file chosen by the open button or a drop ("" when none).
    const std::string& LocalPackagePath() const { return m_localPackagePath; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void PlaceControl(QWidget* widget, int32_t id);
    CShadeButtonST* MakeButton(int32_t id, const char* gbkCaption, const char* icon,
                               bool greyAtRest);
    void ChoosePackage(const QString& path);
    int32_t RunMessageBox(const std::string& gbkText, const std::string& gbkCaption,
                          MessageIcon icon, bool yesNo);
    bool RefuseWhileUpdating();
    std::string WindowCommandStatus(uint32_t id);

    QLabel* m_banner = nullptr;
    QGroupBox* m_groupFile = nullptr;
    QLabel* m_status = nullptr;
    QGroupBox* m_groupProgress = nullptr;
    CTextProgressCtrl* m_progress = nullptr;
    CShadeButtonST* m_btnOpen = nullptr;
    CShadeButtonST* m_btnUpdate = nullptr;
    CShadeButtonST* m_btnClose = nullptr;
    CShadeButtonST* m_btnConfig = nullptr;
    QIcon m_hIcon;

    std::unique_ptr<UiCallQueue> m_ui;
    MachineContext* m_device = nullptr;
    std::string m_localPackagePath;
    std::atomic<bool> m_updateRunning{false};
};
