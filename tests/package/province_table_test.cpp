/*
 * Checks the province table from both ends: each UTF-8 name is converted to GBK and compared with
 * the table's bytes, then looked up to get its index back. Further cases cover the name comparison
 * that folds ASCII letters, and names that must yield -1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text_codec.h"
#include "package/province_table.h"

namespace {

// The position of a name here is the index expected from the table, so the order must follow
// kProvinceTable: "天津" stands third and has to come back as 2.
const char* const kNamesUtf8[PROVINCE_COUNT] = {
    "北京", "上海", "天津", "重庆", "黑龙江", "吉林", "辽宁", "内蒙古", "河北",
    "山西", "陕西", "山东", "新疆", "西藏",   "青海", "甘肃", "宁夏",   "河南",
    "江苏", "湖北", "浙江", "安徽", "福建",   "江西", "湖南", "贵州",   "四川",
    "广东", "云南", "广西", "海南", "香港",   "澳门", "台湾",
};

TEST(ProvinceTable, EveryNameIsTheGbkOfItsChineseNamePaddedWithZeros) {
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        SCOPED_TRACE(kNamesUtf8[i]);
        std::string gbk;
        ASSERT_EQ(Utf8ToGbk(kNamesUtf8[i], &gbk), 1);
        // Strictly less, so at least one zero byte follows the name in its fixed-width entry.
        ASSERT_LT(gbk.size(), static_cast<size_t>(PROVINCE_TABLE_NAME_SIZE));
        EXPECT_EQ(std::string(kProvinceTable[i], gbk.size()), gbk);
        for (size_t k = gbk.size(); k < PROVINCE_TABLE_NAME_SIZE; ++k) {
            EXPECT_EQ(kProvinceTable[i][k], 0) << k;
        }
        EXPECT_EQ(ProvinceIndexOfName(gbk.c_str()), i);
    }
}

TEST(ProvinceTable, NamesCompareLikeStricmp) {
    const struct {
        const char* a;
        const char* b;
        int equal;
    } cases[] = {
        {"abc", "abc", 1},
        {"Guangdong", "GUANGDONG", 1},
        {"a[", "A{", 0}, // only letters fold, not the bytes 32 apart around them
        {"abc", "abcd", 0},
        {"", "", 1},
        {"\xB1\xB1\xBE\xA9", "\xB1\xB1\xBE\xA9", 1},
        {"\xB1\xB1\xBE\xA9", "\xB1\xB1\xBE\xA9\x20", 0},
        {"\xC1\xB1", "\xE1\xB1", 0}, // bytes from 0x80 up never fold
        {"\xB1\xB1\xBE\xA9", nullptr, 0},
    };
    for (const auto& c : cases) {
        // c.a goes straight into a std::string and must not be null. A null name therefore stands
        // in b, and the swapped call below tries it as first argument.
        SCOPED_TRACE(std::string(c.a) + " / " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(ProvinceNameEqual(c.a, c.b), c.equal);
        EXPECT_EQ(ProvinceNameEqual(c.b, c.a), c.equal);
    }
}

TEST(ProvinceTable, UnknownNamesHaveNoIndex) {
    EXPECT_EQ(ProvinceIndexOfName("\xB1\xB1"), -1); // half of 北京
    EXPECT_EQ(ProvinceIndexOfName("Beijing"), -1);
    EXPECT_EQ(ProvinceIndexOfName(""), -1);
    EXPECT_EQ(ProvinceIndexOfName(nullptr), -1);
}

} // namespace
