// The province choice model: sizes, the capacity rule, at least one province,
// the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/package_writer.h"
#include "session/province_choice.h"
#include "session/update_texts.h"
#include "tests/package/package_fixtures.h"

namespace {

const int kBeijing = 0, kShanghai = 1, kHubei = 19, kMacau = 32, kTaiwan = 33;

// Province data with record size 16: 北京 1,500,000 bytes (93,750 records),
// 上海 1,023 bytes cannot be (whole records), so 1,008; 湖北 4,096; 澳门 32;
// 台湾 16, and a second 北京 entry that is never used.
PackagePtr Package() {
    PackageRecipe recipe;
    recipe.label = "Corvella/Tinhound";
    recipe.provinceData.present = true;
    recipe.provinceData.recordSize = 16;
    recipe.provinceData.stamp = 1717200000u;
    auto add = [&](const char* gbk, uint32_t bytes) {
        recipe.provinceData.entries.push_back({gbk, ProvinceRecords(bytes / 16, 16, bytes)});
    };
    add("\xb1\xb1\xbe\xa9", 1500000); // 北京
    add("\xc9\xcf\xba\xa3", 1008);    // 上海
    add("\xba\xfe\xb1\xb1", 4096);    // 湖北
    add("\xb0\xc4\xc3\xc5", 32);      // 澳门
    add("\xcc\xa8\xcd\xe5", 16);      // 台湾
    add("\xb1\xb1\xbe\xa9", 160);     // 北京 again: ignored
    return LoadBytes(BuildOrFail(recipe));
}

std::string CapacityText(int capacityK, int tickedK) {
    char text[512];
    std::snprintf(text, sizeof text, PROVINCE_CAPACITY_FORMAT, capacityK, tickedK);
    return text;
}

TEST(ProvinceChoice, SizesAndBoxTexts) {
    PackagePtr package = Package();
    ASSERT_NE(package, nullptr);
    ProvinceChoice choice;
    choice.Begin(package.get(), 2000000);
    EXPECT_EQ(choice.GetProvinceSize(kBeijing), 1500000u);
    EXPECT_EQ(choice.GetProvinceSize(kShanghai), 1008u);
    EXPECT_EQ(choice.GetProvinceSize(kMacau), 32u);
    EXPECT_EQ(choice.GetProvinceSize(kTaiwan), 16u);
    EXPECT_EQ(choice.GetProvinceSize(2), 0u);
    EXPECT_EQ(choice.GetProvinceSize(-1), 0u);
    EXPECT_EQ(choice.GetProvinceSize(34), 0u);
    EXPECT_EQ(choice.BoxText(kBeijing), "\xb1\xb1\xbe\xa9"
                                        "1464K");
    EXPECT_EQ(choice.BoxText(kShanghai), "\xc9\xcf\xba\xa3"
                                         "0K"); // truncated kilobytes
    EXPECT_EQ(choice.BoxText(kMacau), "\xb0\xc4\xc3\xc5"
                                      "0K");
    EXPECT_EQ(choice.GetSelectedSize(), 0u);
    EXPECT_EQ(choice.CapacityText(), CapacityText(1953, 0));
    // The full-width opening bracket and the ASCII closing one.
    EXPECT_NE(choice.CapacityText().find("\xa3\xa8"
                                         "1953K)"),
              std::string::npos);
}

TEST(ProvinceChoice, TotalMayReachTheCapacityButNotPassIt) {
    PackagePtr package = Package();
    ProvinceChoice choice;
    choice.Begin(package.get(), 1500000 + 4096);
    EXPECT_EQ(choice.Click(kBeijing), PROVINCE_CLICK_OK);
    EXPECT_EQ(choice.Click(kHubei), PROVINCE_CLICK_OK); // exactly the capacity
    EXPECT_EQ(choice.GetSelectedSize(), 1500000u + 4096u);
    // One province more is refused and only the clicked box goes back.
    EXPECT_EQ(choice.Click(kTaiwan), PROVINCE_CLICK_REFUSED);
    EXPECT_FALSE(choice.IsTicked(kTaiwan));
    EXPECT_TRUE(choice.IsTicked(kBeijing));
    EXPECT_TRUE(choice.IsTicked(kHubei));
    // The ticked total counts bytes, not the truncated box values.
    EXPECT_EQ(choice.CapacityText(), CapacityText(1468, (1500000 + 4096) >> 10));
    // Unticking never fails; a province without data can always be ticked.
    EXPECT_EQ(choice.Click(kHubei), PROVINCE_CLICK_OK);
    EXPECT_EQ(choice.Click(2), PROVINCE_CLICK_OK);
    EXPECT_EQ(choice.Click(kShanghai), PROVINCE_CLICK_OK);
    EXPECT_EQ(choice.Click(99), PROVINCE_CLICK_BAD_INDEX);
    // The dialog's own toggle: the box already changed when the handler runs.
    EXPECT_EQ(choice.OnProvinceClicked(kHubei, true), PROVINCE_CLICK_REFUSED);
    EXPECT_FALSE(choice.IsTicked(kHubei));
}

TEST(ProvinceChoice, CapacityZeroAllowsOnlyProvincesWithoutData) {
    PackagePtr package = Package();
    ProvinceChoice choice;
    choice.Begin(package.get(), 0);
    EXPECT_EQ(choice.Click(kTaiwan), PROVINCE_CLICK_REFUSED);
    EXPECT_EQ(choice.Click(2), PROVINCE_CLICK_OK);
}

TEST(ProvinceChoice, ConfirmNeedsOneProvince) {
    PackagePtr package = Package();
    ProvinceChoice choice;
    choice.Begin(package.get(), 100000);
    EXPECT_EQ(choice.Confirm(), 0); // "至少需选择一个省数据！": keep choosing
    EXPECT_EQ(choice.m_confirmed, 1);
    for (int32_t flag : choice.m_selected) {
        EXPECT_EQ(flag, 0);
    }
    choice.Click(kMacau);
    choice.Click(kTaiwan);
    EXPECT_EQ(choice.Confirm(), 1);
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        EXPECT_EQ(choice.m_selected[i], i == kMacau || i == kTaiwan ? 1 : 0) << i;
    }
    choice.Clear();
    EXPECT_EQ(choice.GetSelectedSize(), 0u);
    EXPECT_EQ(choice.CapacityText(), CapacityText(97, 0));
    // A new showing starts with nothing ticked.
    choice.Click(kMacau);
    choice.Begin(package.get(), 100000);
    EXPECT_FALSE(choice.IsTicked(kMacau));
}

TEST(ProvinceChoice, NoProvinceDataCountsZero) {
    ProvinceChoice choice;
    choice.Begin(nullptr, 0);
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        EXPECT_EQ(choice.Click(i), PROVINCE_CLICK_OK);
    }
    EXPECT_EQ(choice.Confirm(), 1);
    EXPECT_EQ(choice.BoxText(4), std::string("\xba\xda\xc1\xfa\xbd\xad") + "0K"); // 黑龙江0K
}

} // namespace
