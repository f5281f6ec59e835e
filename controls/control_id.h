// Numeric control ids. Every control of a window keeps the id its dialog
// template gave it (1002 for the update button, 1007 for the progress bar),
// so that the window's code and the tests find it by that number.
//
// The id is stored in the widget's property "kvId" (an int) and mirrored into
// its objectName as the decimal number, e.g. "1002". UI thread only.
#pragma once

#include <QList>
#include <QWidget>

inline constexpr char kControlIdProperty[] = "kvId";

// Gives widget the id (property "kvId" and objectName).
void SetControlId(QWidget* widget, int id);

// The widget's id, 0 when it has none.
int ControlId(const QWidget* widget);

// The first descendant of root of type T whose id is id, or null.
template <typename T = QWidget> T* FindControlById(const QWidget* root, int id) {
    if (root == nullptr) {
        return nullptr;
    }
    for (T* child : root->findChildren<T*>()) {
        if (ControlId(child) == id) {
            return child;
        }
    }
    return nullptr;
}
