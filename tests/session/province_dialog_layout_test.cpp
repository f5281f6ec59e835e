// The province dialog's layout table: one box per table province, named as
// the table names it, inside the dialog.
#include <gtest/gtest.h>

#include "core/text_codec.h"
#include "session/province_dialog_layout.h"

namespace {

TEST(ProvinceDialogLayout, BoxesFollowTheProvinceTable) {
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        const ProvinceBox& box = kProvinceBoxes[i];
        SCOPED_TRACE(box.name);
        EXPECT_EQ(GbkToUtf8(kProvinceTable[i]), box.name);
        EXPECT_GE(box.x, 0);
        EXPECT_GE(box.y, 0);
        EXPECT_LE(box.x + box.width, kProvinceDialogWidthUnits);
        EXPECT_LE(box.y + box.height, kProvinceDialogHeightUnits);
    }
}

} // namespace
