// The window's message boxes, every one of them: the caption exactly as
// given, the text, the icon and the buttons, and what a screen reader reads.
//
// A box without a caption gets a blank title: given an empty title, Qt on X11
// names the window after the application ("Update") instead, which is a
// caption the box does not have. A screen reader reads the box by its
// caption, or by its text when it has none, and its text as the description.
// UI thread only.
#pragma once

#include <QMessageBox>
#include <QString>

// The window title of a box with this caption.
QString MessageBoxTitle(const QString& caption);

// Sets up `box` (made by the caller, not yet shown).
void PrepareMessageBox(QMessageBox& box, const QString& caption, const QString& text,
                       QMessageBox::Icon icon,
                       QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// A modal box over `parent`: the button pressed (or the result of closing it).
int ExecMessageBox(QWidget* parent, const QString& caption, const QString& text,
                   QMessageBox::Icon icon, QMessageBox::StandardButtons buttons = QMessageBox::Ok);
