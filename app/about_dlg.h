// The about box: dialog template 100 (170 x 62 dialog units at 2 pixels per
// unit), the application icon 128, the version line, our rights line and an
// OK button. The main window shows it modally for system command 0x10.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Texts of the box, as shown (UTF-8).
inline constexpr char ABOUT_CAPTION[] = "关于 Morvane";
inline constexpr char ABOUT_VERSION_TEXT[] = "Morvane，2.0 版";
inline constexpr char ABOUT_RIGHTS_TEXT[] = "版权所有 (C) 2024 Morvane 开发者";
inline constexpr char ABOUT_OK_TEXT[] = "确定";
