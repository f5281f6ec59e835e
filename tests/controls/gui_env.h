// Shared pieces of the controls' GUI tests: the test program's QApplication
// (on the offscreen platform) with the Fusion style, so that pictures do not
// depend on the desktop, and helpers that run the event queue and drive the
// mouse through the window system, as a real mouse would (enter and leave
// events included).
//
// A test program registers the application in its own source:
//     const auto* kApp = ::testing::AddGlobalTestEnvironment(new ControlsQtEnvironment);
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QString>

#include "tests/support/qt_environment.h"

class QWidget;

class ControlsQtEnvironment : public QtEnvironment {
public:
    void SetUp() override;
};

// Delivers everything posted so far (paint requests included).
void Settle();

// Shows top-level widget and waits until it is exposed and active.
bool ShowAndActivate(QWidget* top);

// Mouse actions at pos in widget's coordinates, through widget's window.
void MouseMoveTo(QWidget* widget, QPoint pos);
void MousePress(QWidget* widget, QPoint pos);
void MouseRelease(QWidget* widget, QPoint pos);
void MouseDoubleClick(QWidget* widget, QPoint pos);

// The widget as it paints now.
QImage Grab(QWidget* widget);

// The picture directory under the build tree (created on demand).
QString PictureDir();
