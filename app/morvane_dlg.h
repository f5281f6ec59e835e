// CMorvaneDlg: the program's main window. It shows the template 102 at two
// pixels per dialog unit: the banner, the status line with the open button,
// the text progress bar, and the configure, update and close buttons. It is
// the front end of one UpdateSession (app/update_session.h), which owns the
// device, discovery, the downloads, the version check and the update: the
// window renders the session's view (caption, buttons, status line), shows
// the update's progress, messages, questions and province choice
// (UpdateHost), runs the session's calls on its event loop (UiDispatcher),
// and hands the session the user's commands. It also runs the settings
// command, the two service commands and the about box, and takes the window
// commands of other programs (WindowCommandTarget).
//
// Threads. The window and everything in it belong to the user-interface
// thread. Worker threads (the update worker, the downloader, the device
// watcher, the task service) never touch it: the session posts their calls
// through Post, and the update worker's questions wait in the session until
// the window has answered them here.
//
// Every control carries its numeric id (controls/control_id.h), so that tests
// and other tools find it.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/window_command_target.h"
#include "controls/bk_dialog.h"
#include "session/ui_dispatcher.h"
#include "session/update_host.h"
#include "session/update_session.h"

class CDialogProvince;
class CShadeButtonST;
class CTextProgressCtrl;
class QDialog;
class QGroupBox;
class QLabel;

class CMorvaneDlg : public CBkDialog,
                    public UpdateHost,
                    public UiDispatcher,
                    public WindowCommandTarget {
    Q_OBJECT

public:
    // The session is made at once (its device context included); it starts
    // with the window's first showing (OnInitDialog).
    explicit CMorvaneDlg(const SessionOptions& options = {}, QWidget* parent = nullptr);
    // Closes the session first (see done()).
    ~CMorvaneDlg() override;
    CMorvaneDlg(const CMorvaneDlg&) = delete;
    CMorvaneDlg& operator=(const CMorvaneDlg&) = delete;

    // The control with this id (kMainDialogItems), or null.
    QWidget* Control(int32_t id) const;
    // What the window shows: the status line, the progress bar's text (or
    // its percentage), position and range.
    QString StatusText() const;
    QString ProgressText() const;
    int32_t ProgressPos() const;
    int32_t ProgressMaximum() const;

    UpdateSession& Session() { return *m_session; }
    // Whether the session has started (after the first paint, OnInitDialog).
    bool IsSessionStarted() const { return m_sessionStarted; }

    // The initialisation at the first showing: the log line "start", then
    // the session's start (device scan or the storage drive's delayed
    // connect) once the window's first paint is out. Without a device
    // context: "Error" (caption "数据更新服务") and the window ends. Returns
    // whether it went on.
    bool OnInitDialog();

    // The handlers of the buttons, drops and window commands. User-interface
    // thread.
    void OnUpdate();
    void OnOpen();
    void OnConfig();
    void OnDropFiles(const QStringList& paths);
    void OnSysCommand(uint32_t id);
    void SaveDeviceInfoCommand();
    void DumpServerDataCommand();

    // UpdateHost (called by the session on this thread only).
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

    // UiDispatcher: a queued call on this window's event loop. Any thread.
    void Post(std::function<void()> call) override;

    // WindowCommandTarget. The commands run on the event loop after the
    // answer: the status line says what was started (or refused), and the
    // boxes and dialogs then open in the window.
    void BringToFront() override;
    std::string OnWindowSysCommand(uint32_t id) override;
    std::string OnWindowCommand(uint32_t id) override;

signals:
    // Every text given to the progress bar, in order (UTF-8; "" brings the
    // percentage back). For tests and tools that follow the update.
    void progressTextSet(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Ends the window (OK, Cancel, the close box, Esc): the session's close
    // sequence first (it waits a bounded time for a running update, then
    // cancels its transfers), then the dialog's end.
    void done(int result) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void StartSession();
    void PlaceControl(QWidget* widget, int32_t id);
    CShadeButtonST* MakeButton(int32_t id, const char* gbkCaption, const char* icon,
                               bool greyAtRest);
    int RunMessageBox(const std::string& gbkText, const std::string& gbkCaption, int icon,
                      bool yesNo, bool isQuestion);
    bool IsDeviceConnected();
    // The service commands' common start: refusals while an update runs and
    // without a device; then the device lock. False when refused.
    bool BeginDeviceCommand();
    // The bar as at start-up: no text, the percentage at 0.
    void ClearProgress();
    // Names and descriptions for screen readers, in the window's language.
    void DescribeControls();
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

    std::unique_ptr<UpdateSession> m_session;
    std::unique_ptr<CDialogProvince> m_provinceDlg;
    QPointer<QDialog> m_question; // the update's box or dialog that is open now
    bool m_initialised = false;
    bool m_sessionStarted = false;
    bool m_ended = false;
};
