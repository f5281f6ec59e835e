// A plain stand-in for the main window while the program is put together:
// the caption of the main window, a line of text, and the window commands.
#pragma once

#include <QDialog>

#include "app/window_command_target.h"

class PlaceholderMainDlg : public QDialog, public WindowCommandTarget {
    Q_OBJECT
public:
    explicit PlaceholderMainDlg(QWidget* parent = nullptr);

    void BringToFront() override;
    std::string OnWindowSysCommand(uint32_t id) override;
    std::string OnWindowCommand(uint32_t id) override;
};
