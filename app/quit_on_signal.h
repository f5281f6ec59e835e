// SIGINT, SIGTERM and SIGHUP end the program the ordinary way: the first
// closes every window on the UI thread, as the user would, so the main
// window runs its close sequence; a second one leaves every event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one object per program, created on the UI thread
    // after the application object. The destructor restores the defaults.
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};
