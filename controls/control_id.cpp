/*
 * Stores a control's id as a dynamic property and reads it back from there.
 */
#include "controls/control_id.h"

#include <QVariant>

void SetControlId(QWidget* widget, int id) {
    if (widget == nullptr) {
        return;
    }
    widget->setProperty(kControlIdProperty, id);
    widget->setObjectName(QString::number(id));
}

int ControlId(const QWidget* widget) {
    if (widget == nullptr) {
        return 0;
    }
    bool ok = false;
    const int id = widget->property(kControlIdProperty).toInt(&ok);
    // An id of 0 reads the same as none.
    return ok ? id : 0;
}
