/*
 * Checks the dialog's fixed layout and its texts without opening a window. The layout tests ask
 * for a band's column and walk the item table, comparing it with the lookup by id. The text tests
 * build captions from a zeroed settings block filled field by field, and one range message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/le.h"
#include "session/config_dialog_template.h"

namespace {

TEST(ConfigDialogTemplate, BandsGoToTheirColumnByLayout) {
    // The cases sit on both sides of the column change: layout 1 moves to column 1 at index 6,
    // while layout 3 still has index 6 in column 0 and moves at 7.
    const struct {
        int32_t layout;
        int32_t index;
        int32_t column;
    } cases[] = {{1, 0, 0}, {1, 5, 0}, {1, 6, 1},  {2, 11, 1}, {3, 6, 0},
                 {3, 7, 1}, {4, 0, 0}, {5, 10, 1}, {5, 21, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(ConfigDialog_bandColumn(c.layout, c.index), c.column)
            << c.layout << " " << c.index;
    }
}

TEST(ConfigDialogTemplate, Caption) {
    MainSetting block;
    std::memset(&block, 0, sizeof(block));
    // Four characters fill the id without a terminator, so the caption has to stop after four
    // bytes by itself.
    std::memcpy(block.boardId, "RQN7", 4);
    StoreLe32(block.programVersion, 318);
    EXPECT_EQ(ConfigDialogCaption(CONFIG_TEXT_TITLE, &block, 1046),
              "配置              RQN7    Boot:1046     程序版本：318");
    std::memcpy(block.boardId, "K\0Z9", 4); // up to the first NUL
    EXPECT_EQ(ConfigDialogCaption("配置", &block, 0),
              "配置              K    Boot:0     程序版本：318");
    // Without a block the board text is empty and the version 0, but the Boot number still comes
    // from the argument.
    EXPECT_EQ(ConfigDialogCaption("配置", nullptr, 5),
              "配置                  Boot:5     程序版本：0");
}

TEST(ConfigDialogTemplate, RangeText) {
    EXPECT_EQ(ConfigDialogRangeText(-12, 13), "请输入一个介于-12和13之间的整数。");
}

TEST(ConfigDialogTemplate, EveryControlOnceInsideTheDialog) {
    int32_t count = 0;
    const ConfigItem* items = ConfigDialog_items(&count);
    std::set<int32_t> ids;
    for (int32_t i = 0; i < count; ++i) {
        const ConfigItem& item = items[i];
        // insert reports false for an id already in the set, which catches duplicates.
        EXPECT_TRUE(ids.insert(item.id).second) << item.id;
        EXPECT_GE(item.x, 0) << item.id;
        EXPECT_GE(item.y, 0) << item.id;
        EXPECT_LE(item.x + item.width, CONFIG_DIALOG_WIDTH_DU) << item.id;
        EXPECT_LE(item.y + item.height, CONFIG_DIALOG_HEIGHT_DU) << item.id;
        // Compares addresses: the lookup has to return the table's own entry, and a second entry
        // with the same id would fail here.
        EXPECT_EQ(ConfigDialog_item(item.id), &item);
    }
    // An exact set, so adding or removing a control means changing this list as well.
    const std::set<int32_t> want = {1,    2,    1013, 1014, 1026, 1027, 1028, 1029, 1030,
                                    1033, 1034, 1035, 1043, 1044, 1045, 1046, 1047, 1048,
                                    1049, 1050, 1051, 1052, 1053, 1054, 1055};
    EXPECT_EQ(ids, want);
    EXPECT_EQ(ConfigDialog_item(999), nullptr);
    // Hidden in the template: the column places, the 12-hour and miles boxes.
    for (int32_t id : {1013, 1014, 1033, 1035}) {
        EXPECT_EQ(ConfigDialog_item(id)->hidden, 1) << id;
    }
    EXPECT_EQ(ConfigDialog_item(1034)->hidden, 0);
    // The two columns share their top and height.
    EXPECT_EQ(ConfigDialog_item(1013)->y, ConfigDialog_item(1014)->y);
    EXPECT_EQ(ConfigDialog_item(1013)->height, ConfigDialog_item(1014)->height);
}

} // namespace
