// The settings dialog's data, without any window: template 141 (every
// control's id, kind, stored text and place in dialog units), how dialog
// units become pixels, the texts it shows, its caption and which of its two
// band columns a band goes to. The dialog (app/config_dialog.h) and kvtool
// config read the same values. Texts are UTF-8 (they are only ever shown).
#pragma once

#include <cstdint>
#include <string>

#include "common_z85/kv_protocol.h"

// Template 141: 405 x 219 dialog units; one dialog unit is two pixels, as
// for the main window.
enum {
    CONFIG_DIALOG_WIDTH_DU = 405,
    CONFIG_DIALOG_HEIGHT_DU = 219,
    CONFIG_PIXELS_PER_DU = 2,
    // Band check boxes: ids 100 + band index; each next box of a column is
    // this many pixels below the previous one's bottom.
    CONFIG_BAND_ID_BASE = 100,
    CONFIG_BAND_GAP_PX = 15,
    // Bands in the first column; the others go to the second.
    CONFIG_FIRST_COLUMN_L12 = 6,
    CONFIG_FIRST_COLUMN_L345 = 7,
};

// Control ids of template 141.
enum {
    CONFIG_ID_OK = 1,
    CONFIG_ID_CANCEL = 2,
    CONFIG_ID_COLUMN1 = 1013, // hidden check box: place of the first band column
    CONFIG_ID_COLUMN2 = 1014, // hidden check box: place of the second band column
    CONFIG_ID_TIME_ZONE_LABEL = 1026,
    CONFIG_ID_BRIGHT_START_LABEL = 1027,
    CONFIG_ID_BRIGHT_START = 1028,
    CONFIG_ID_BRIGHT_END_LABEL = 1029,
    CONFIG_ID_BRIGHT_END = 1030,
    CONFIG_ID_TWELVE_HOUR = 1033, // always hidden: the 12-hour bit is never edited
    CONFIG_ID_SHOW_FREQUENCY = 1034,
    CONFIG_ID_MILES = 1035,
    CONFIG_ID_GPRS_COMPANY = 1043, // GPRS group: present, never shown
    CONFIG_ID_GPRS_SERVER = 1044,
    CONFIG_ID_GPRS_PORT = 1045,
    CONFIG_ID_GPRS_COMPANY_LABEL = 1046,
    CONFIG_ID_GPRS_SERVER_LABEL = 1047,
    CONFIG_ID_GPRS_PORT_LABEL = 1048,
    CONFIG_ID_GPRS_PASSWORD_LABEL = 1049,
    CONFIG_ID_GPRS_USER_LABEL = 1050,
    CONFIG_ID_GPRS_USER = 1051,
    CONFIG_ID_GPRS_PASSWORD = 1052,
    CONFIG_ID_GPRS_APN_LABEL = 1053,
    CONFIG_ID_GPRS_APN = 1054,
    CONFIG_ID_TIME_ZONE = 1055,
};

enum ConfigItemKind : int32_t {
    CONFIG_ITEM_DEFAULT_BUTTON,
    CONFIG_ITEM_BUTTON,
    CONFIG_ITEM_CHECK_BOX,
    CONFIG_ITEM_LABEL,       // left-aligned text
    CONFIG_ITEM_RIGHT_LABEL, // right-aligned text
    CONFIG_ITEM_EDIT,
    CONFIG_ITEM_NUMBER_EDIT,
    CONFIG_ITEM_PASSWORD_EDIT,
    CONFIG_ITEM_DROP_DOWN, // combo box with an edit field
    CONFIG_ITEM_DROP_LIST, // combo box without one
};

struct ConfigItem {
    int32_t id;
    ConfigItemKind kind;
    const char* text;            // as the template stores it; start-up replaces several
    int32_t x, y, width, height; // dialog units, client coordinates
    int32_t hidden;              // 1: hidden in the template
};

// The controls of template 141 in tab order; `count` receives how many.
const ConfigItem* ConfigDialog_items(int32_t* count);
// The control with this id, or null.
const ConfigItem* ConfigDialog_item(int32_t id);

// Texts the dialog sets at start-up and the settings command shows.
inline constexpr char CONFIG_TEXT_TITLE[] = "配置";
inline constexpr char CONFIG_TEXT_OK[] = "确定";
inline constexpr char CONFIG_TEXT_CANCEL[] = "取消";
inline constexpr char CONFIG_TEXT_SHOW_FREQUENCY[] = "是否显示频点";
inline constexpr char CONFIG_TEXT_MILES[] = "速度单位英里每小时";
inline constexpr char CONFIG_TEXT_TIME_ZONE[] = "时区";
inline constexpr char CONFIG_TEXT_BRIGHT_START[] = "白天亮度开始时间(3~10)";
inline constexpr char CONFIG_TEXT_BRIGHT_END[] = "白天亮度结束时间(15~23)";
inline constexpr char CONFIG_TEXT_SUCCESS[] = "配置成功！";
// A write after OK failed (shown with the error icon, no caption).
inline constexpr char CONFIG_TEXT_FAILED[] = "配置失败！";
// An hour entry that is not a whole number (the dialog stays open).
inline constexpr char CONFIG_TEXT_NOT_INTEGER[] = "请输入一个整数。";
// The settings page counts more bands than it has room for: not editable.
inline constexpr char CONFIG_TEXT_BAD_PAGE[] = "设备参数有误，无法配置！";

// An entry outside its range (the dialog stays open): the format, and the
// text for a range.
inline constexpr char CONFIG_RANGE_FORMAT[] = "请输入一个介于%d和%d之间的整数。";
std::string ConfigDialogRangeText(int32_t low, int32_t high);

// Column (0 first, 1 second) of band `index` in a page of `layout`: the
// first six bands of layouts 1 and 2, the first seven of layouts 3 to 5,
// go to the first column.
int32_t ConfigDialog_bandColumn(int32_t layout, int32_t index);

// The caption: title, 14 blanks, the board identifier of `mainSetting` (at
// most four characters, up to the first NUL), "    Boot:", the boot version,
// "     程序版本：", the program version (both decimal). Null mainSetting: no
// board and program 0.
std::string ConfigDialogCaption(const char* title, const MainSetting* mainSetting,
                                uint32_t bootVersion);
