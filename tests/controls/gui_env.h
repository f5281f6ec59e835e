// Shared pieces of the controls' GUI tests: one QApplication per test
// program on the offscreen platform, the Fusion style, and helpers that run
// the event queue and drive the mouse through the window system, as a real
// mouse would (enter and leave events included).
//
// A test program registers the application in its own source:
//     const auto* kApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>

class QWidget;

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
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
