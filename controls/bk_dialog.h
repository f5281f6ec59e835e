// CBkDialog: the base of the main window, a QDialog that can tile a pattern
// (CBackgroundUtil) over its background. Without a pattern it paints exactly
// as a plain QDialog. UI thread only.
//
// Use: derive from it, SetPattern() if a tiled background is wanted, and in a
// paintEvent() of your own call CBkDialog::paintEvent() first, then draw on
// top (a banner picture, for instance).
#pragma once

#include <QDialog>

#include "controls/background_util.h"

class CBkDialog : public QDialog, public CBackgroundUtil {
    Q_OBJECT
public:
    explicit CBkDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CBkDialog() override;

protected:
    void paintEvent(QPaintEvent* event) override;

    // Covers the background with the tiled pattern; returns false (nothing
    // drawn, the dialog's own background stays) when there is no pattern.
    bool OnEraseBkgnd(QPainter& painter);
};
