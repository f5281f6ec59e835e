/*
 * Holds the settings dialog's controls as one constant table and builds the texts that depend on
 * values. The two lookup functions hand out pointers into that table, which lives as long as the
 * program, so callers may keep them but must not free them. The range text, the band column and
 * the caption are computed from their arguments alone, so the functions can be called in any
 * order.
 */
#include "session/config_dialog_template.h"

#include <cstdio>
#include <cstring>

#include "core/le.h"
#include "core/text_codec.h"

namespace {

// Band columns on the left, the options on the right, the GPRS group (never
// shown) below them, OK and Cancel at the bottom right.
const ConfigItem kItems[] = {
    {CONFIG_ID_COLUMN1, CONFIG_ITEM_CHECK_BOX, "X频段", 12, 12, 118, 12, 1},
    {CONFIG_ID_COLUMN2, CONFIG_ITEM_CHECK_BOX, "K1", 138, 12, 118, 12, 1},
    {CONFIG_ID_SHOW_FREQUENCY, CONFIG_ITEM_CHECK_BOX, "SHOW_NUMBER", 264, 12, 130, 12, 0},
    {CONFIG_ID_MILES, CONFIG_ITEM_CHECK_BOX, "是否为英里模式", 264, 28, 130, 12, 1},
    {CONFIG_ID_TWELVE_HOUR, CONFIG_ITEM_CHECK_BOX, "12小时制", 264, 44, 130, 12, 1},
    {CONFIG_ID_TIME_ZONE_LABEL, CONFIG_ITEM_RIGHT_LABEL, "时区 -12~13", 264, 64, 92, 14, 0},
    {CONFIG_ID_TIME_ZONE, CONFIG_ITEM_DROP_DOWN, "", 360, 64, 34, 14, 0},
    {CONFIG_ID_BRIGHT_START_LABEL, CONFIG_ITEM_RIGHT_LABEL, "白天亮度开始时间 3~10", 264, 84, 92,
     14, 0},
    {CONFIG_ID_BRIGHT_START, CONFIG_ITEM_EDIT, "", 360, 84, 34, 14, 0},
    {CONFIG_ID_BRIGHT_END_LABEL, CONFIG_ITEM_RIGHT_LABEL, "白天亮度结束 15~23", 264, 104, 92, 14,
     0},
    {CONFIG_ID_BRIGHT_END, CONFIG_ITEM_EDIT, "", 360, 104, 34, 14, 0},
    {CONFIG_ID_GPRS_COMPANY_LABEL, CONFIG_ITEM_LABEL, "Company", 264, 128, 28, 12, 0},
    {CONFIG_ID_GPRS_COMPANY, CONFIG_ITEM_DROP_LIST, "", 294, 127, 100, 14, 0},
    {CONFIG_ID_GPRS_APN_LABEL, CONFIG_ITEM_LABEL, "APN", 264, 144, 28, 12, 0},
    {CONFIG_ID_GPRS_APN, CONFIG_ITEM_EDIT, "", 294, 143, 100, 12, 0},
    {CONFIG_ID_GPRS_USER_LABEL, CONFIG_ITEM_LABEL, "User", 264, 158, 28, 12, 0},
    {CONFIG_ID_GPRS_USER, CONFIG_ITEM_EDIT, "", 294, 157, 40, 12, 0},
    {CONFIG_ID_GPRS_PASSWORD_LABEL, CONFIG_ITEM_LABEL, "Psw", 336, 158, 16, 12, 0},
    {CONFIG_ID_GPRS_PASSWORD, CONFIG_ITEM_PASSWORD_EDIT, "", 354, 157, 40, 12, 0},
    {CONFIG_ID_GPRS_SERVER_LABEL, CONFIG_ITEM_LABEL, "Server", 264, 172, 28, 12, 0},
    {CONFIG_ID_GPRS_SERVER, CONFIG_ITEM_EDIT, "", 294, 171, 40, 12, 0},
    {CONFIG_ID_GPRS_PORT_LABEL, CONFIG_ITEM_LABEL, "Port", 336, 172, 16, 12, 0},
    {CONFIG_ID_GPRS_PORT, CONFIG_ITEM_NUMBER_EDIT, "", 354, 171, 40, 12, 0},
    {CONFIG_ID_OK, CONFIG_ITEM_DEFAULT_BUTTON, "确定", 286, 196, 50, 14, 0},
    {CONFIG_ID_CANCEL, CONFIG_ITEM_BUTTON, "取消", 344, 196, 50, 14, 0},
};

// Derived from the array, so it follows when a control is added or removed.
constexpr int32_t kItemCount = static_cast<int32_t>(sizeof(kItems) / sizeof(kItems[0]));

} // namespace

// The table has no end marker: a caller that passes null for the count gets the table without its
// length.
const ConfigItem* ConfigDialog_items(int32_t* count) {
    if (count != nullptr) {
        *count = kItemCount;
    }
    return kItems;
}

// Linear search that stops at the first match, so an id used twice would hide the later entry.
const ConfigItem* ConfigDialog_item(int32_t id) {
    for (const ConfigItem& item : kItems) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

std::string ConfigDialogRangeText(int32_t low, int32_t high) {
    // The format has 42 bytes of UTF-8 text and each number takes at most 11 characters: 65 bytes
    // with the NUL, so nothing is cut.
    char text[128];
    std::snprintf(text, sizeof text, CONFIG_RANGE_FORMAT, static_cast<int>(low),
                  static_cast<int>(high));
    return text;
}

int32_t ConfigDialog_bandColumn(int32_t layout, int32_t index) {
    // Index 6 shows the difference: with layout 2 the limit is 6 and the band goes to column 1,
    // with layout 3 the limit is 7 and it stays in column 0.
    int32_t first = layout <= 2 ? CONFIG_FIRST_COLUMN_L12 : CONFIG_FIRST_COLUMN_L345;
    return index < first ? 0 : 1;
}

std::string ConfigDialogCaption(const char* title, const MainSetting* mainSetting,
                                uint32_t bootVersion) {
    std::string board;
    int32_t program = 0;
    if (mainSetting != nullptr) {
        const uint8_t* id = mainSetting->boardId;
        // A board identifier may fill its whole field with no NUL after it, so the length is
        // bounded by the field's size.
        board.assign(reinterpret_cast<const char*>(id),
                     strnlen(reinterpret_cast<const char*>(id), sizeof(mainSetting->boardId)));
        program = static_cast<int32_t>(LoadLe32(mainSetting->programVersion));
    }
    // A std::string must not be built from a null pointer, so a null title becomes an empty one.
    std::string text = title != nullptr ? title : "";
    // Only the board comes from the device and is converted from GBK; the other pieces are UTF-8
    // or plain ASCII already.
    text += std::string(14, ' ') + GbkToUtf8(board) + "    Boot:" + std::to_string(bootVersion) +
            "     程序版本：" + std::to_string(program);
    return text;
}
