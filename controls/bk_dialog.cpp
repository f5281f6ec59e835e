/*
 * Paints the tiled pattern in place of QDialog's own painting, which runs only when nothing was
 * tiled.
 */
#include "controls/bk_dialog.h"

#include <QPaintEvent>
#include <QPainter>

CBkDialog::CBkDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

CBkDialog::~CBkDialog() = default;

bool CBkDialog::OnEraseBkgnd(QPainter& painter) { return TilePattern(painter, rect()); }

void CBkDialog::paintEvent(QPaintEvent* event) {
    if (HasPattern()) {
        // Its scope ends before the fallback paints this widget.
        QPainter painter(this);
        if (OnEraseBkgnd(painter)) {
            return;
        }
    }
    QDialog::paintEvent(event);
}
