// The main window's template: its size and every control with its id, kind
// and place in dialog units, and the scale at which the window shows them.
// No Qt: the window and its tests read the same table.
#pragma once

#include <cstdint>

// Control ids of the main window.
enum MainDialogId : int32_t {
    IDC_MAIN_CONFIG = 1000,         // push button "配置"
    IDC_MAIN_UPDATE = 1002,         // push button "更新"
    IDC_MAIN_OPEN = 1006,           // push button "打开"
    IDC_MAIN_PROGRESS = 1007,       // text progress bar
    IDC_MAIN_CLOSE = 1008,          // push button "关闭", flat
    IDC_MAIN_GROUP_PROGRESS = 1011, // group box "更新进度"
    IDC_MAIN_GROUP_FILE = 1012,     // group box "更新文件"
    IDC_MAIN_BANNER = 1031,         // static bitmap 144
    IDC_MAIN_STATUS = 1032,         // status line, left-aligned
};

enum MainDialogItemKind : int32_t {
    MAIN_ITEM_BITMAP = 0,
    MAIN_ITEM_GROUP = 1,
    MAIN_ITEM_TEXT = 2,
    MAIN_ITEM_BUTTON = 3,
    MAIN_ITEM_PROGRESS = 4,
};

struct MainDialogItem {
    int32_t id;
    int32_t kind;                // MAIN_ITEM_*
    int32_t x, y, width, height; // dialog units
};

// Template 102: 282 x 250 dialog units.
inline constexpr int32_t MAIN_DIALOG_WIDTH_DU = 282;
inline constexpr int32_t MAIN_DIALOG_HEIGHT_DU = 250;
// The window shows the template at two pixels per dialog unit, so that the
// banner (282 x 134 units) shows its 564 x 268 pixel picture at its own size.
inline constexpr int32_t MAIN_DIALOG_PIXELS_PER_DU = 2;

// The nine controls in the template's order.
inline constexpr MainDialogItem kMainDialogItems[] = {
    {IDC_MAIN_BANNER, MAIN_ITEM_BITMAP, 0, 0, 282, 134},
    {IDC_MAIN_GROUP_FILE, MAIN_ITEM_GROUP, 0, 136, 282, 36},
    {IDC_MAIN_STATUS, MAIN_ITEM_TEXT, 12, 148, 210, 18},
    {IDC_MAIN_OPEN, MAIN_ITEM_BUTTON, 228, 146, 42, 20},
    {IDC_MAIN_GROUP_PROGRESS, MAIN_ITEM_GROUP, 0, 173, 282, 36},
    {IDC_MAIN_PROGRESS, MAIN_ITEM_PROGRESS, 12, 185, 258, 16},
    {IDC_MAIN_CONFIG, MAIN_ITEM_BUTTON, 3, 215, 84, 28},
    {IDC_MAIN_UPDATE, MAIN_ITEM_BUTTON, 96, 215, 84, 28},
    {IDC_MAIN_CLOSE, MAIN_ITEM_BUTTON, 194, 215, 84, 28},
};

// The item of `id`, or null.
const MainDialogItem* MainDialogItemOf(int32_t id);
