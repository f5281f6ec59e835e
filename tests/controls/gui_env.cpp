/*
 * Drives widgets through their native window rather than by direct calls, so Qt picks the receiver
 * and makes enter and leave events itself. The mouse helpers map a widget position to window
 * coordinates, send the event and then run Settle, so the caller sees its effects. The window
 * handle exists only after native creation, so ShowAndActivate must come before them.
 */
#include "tests/controls/gui_env.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace {

QWindow* WindowOf(QWidget* widget) { return widget->window()->windowHandle(); }

QPoint InWindow(QWidget* widget, QPoint pos) { return widget->mapTo(widget->window(), pos); }

} // namespace

void ControlsQtEnvironment::SetUp() {
    QtEnvironment::SetUp();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void Settle() {
    // Handling one event may post others; three rounds let short chains finish, without waiting
    // for timers that are due later.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool ShowAndActivate(QWidget* top) {
    top->show();
    top->activateWindow();
    if (!QTest::qWaitForWindowExposed(top)) {
        return false;
    }
    const bool active = QTest::qWaitForWindowActive(top);
    Settle();
    return active;
}

void MouseMoveTo(QWidget* widget, QPoint pos) {
    QTest::mouseMove(WindowOf(widget), InWindow(widget, pos));
    Settle();
}

void MousePress(QWidget* widget, QPoint pos) {
    QTest::mousePress(WindowOf(widget), Qt::LeftButton, {}, InWindow(widget, pos));
    Settle();
}

void MouseRelease(QWidget* widget, QPoint pos) {
    QTest::mouseRelease(WindowOf(widget), Qt::LeftButton, {}, InWindow(widget, pos));
    Settle();
}

void MouseDoubleClick(QWidget* widget, QPoint pos) {
    QTest::mouseDClick(WindowOf(widget), Qt::LeftButton, {}, InWindow(widget, pos));
    Settle();
}

QImage Grab(QWidget* widget) {
    // RGB32 has no alpha of its own, so pixels compare equal to qRgb values.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString PictureDir() {
    const QString dir = QStringLiteral(KV_PICTURE_DIR);
    QDir().mkpath(dir);
    return dir;
}
