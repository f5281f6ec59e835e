/*
 * Finds a control's row by scanning the constant table; callers free nothing.
 */
#include "session/main_dialog_layout.h"

const MainDialogItem* MainDialogItemOf(int32_t id) {
    for (const MainDialogItem& item : kMainDialogItems) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}
