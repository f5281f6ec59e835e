// The layout of the province dialog (template 145), without any window: the
// dialog's controls and the 34 province check boxes in dialog units of its
// 624 x 342 client area. The province dialog places its controls from these
// tables, and the artwork generator draws the map so that every province lies
// under its check box; both read this one header.
#pragma once

#include "package/province_table.h"

// The template's client area in dialog units, and the map picture drawn over
// it at its own size (pixels). A dialog unit is kProvinceMapWidth /
// kProvinceDialogWidthUnits pixels across and kProvinceMapHeight /
// kProvinceDialogHeightUnits pixels down.
inline constexpr int kProvinceDialogWidthUnits = 624;
inline constexpr int kProvinceDialogHeightUnits = 342;
inline constexpr int kProvinceMapWidth = 717;
inline constexpr int kProvinceMapHeight = 593;

// Control ids. Check box PROVINCE_ID_FIRST_BOX + i stands for province i of
// kProvinceTable.
enum ProvinceDialogId : int {
    PROVINCE_ID_OK = 1,
    PROVINCE_ID_CAPACITY = 1039,      // the red capacity line
    PROVINCE_ID_ADVICE = 1040,        // hidden
    PROVINCE_ID_NATIONAL_PACK = 1042, // hidden check box
    PROVINCE_ID_CLEAR = 1056,
    PROVINCE_ID_FIRST_BOX = 2000,
};

// One control of the template: its id, its template text (UTF-8) and its
// rectangle in dialog units.
struct ProvinceDialogControl {
    int id;
    const char* text;
    int x;
    int y;
    int width;
    int height;
};

inline constexpr ProvinceDialogControl kProvinceDialogControls[] = {
    {PROVINCE_ID_OK, "确定", 271, 318, 82, 24},
    {PROVINCE_ID_CAPACITY,
     "分省全部类型数据包，最多可自行勾选(12)个省数据，超过无法升级，请在地图上勾选。已勾选(0)"
     "省份。",
     7, 6, 373, 11},
    {PROVINCE_ID_ADVICE, "建议使用:分省全部类型数据包。", 8, 22, 160, 11},
    {PROVINCE_ID_NATIONAL_PACK, "全国数据包测速照相类精简包(无生活安全提示数据类)", 15, 319, 221,
     10},
    {PROVINCE_ID_CLEAR, "清空", 528, 1, 61, 17},
};

// A province check box: the province's name (UTF-8, the GBK name of the
// same kProvinceTable entry) and its rectangle in dialog units.
struct ProvinceBox {
    const char* name;
    int x;
    int y;
    int width;
    int height;
};

// In kProvinceTable order: box i has id PROVINCE_ID_FIRST_BOX + i.
inline constexpr ProvinceBox kProvinceBoxes[PROVINCE_COUNT] = {
    {"北京", 461, 125, 57, 10}, {"上海", 539, 204, 56, 10},   {"天津", 475, 136, 54, 10},
    {"重庆", 363, 220, 55, 10}, {"黑龙江", 555, 47, 56, 10},  {"吉林", 549, 79, 49, 10},
    {"辽宁", 523, 102, 53, 10}, {"内蒙古", 358, 124, 73, 10}, {"河北", 444, 145, 54, 10},
    {"山西", 408, 155, 47, 10}, {"陕西", 367, 185, 32, 10},   {"山东", 478, 156, 69, 10},
    {"新疆", 119, 102, 68, 10}, {"西藏", 100, 196, 61, 10},   {"青海", 208, 167, 67, 10},
    {"甘肃", 320, 177, 61, 10}, {"宁夏", 344, 156, 50, 10},   {"河南", 425, 186, 64, 10},
    {"江苏", 511, 188, 64, 10}, {"湖北", 413, 211, 60, 10},   {"浙江", 516, 227, 59, 10},
    {"安徽", 476, 206, 60, 10}, {"福建", 495, 258, 65, 10},   {"江西", 463, 244, 58, 10},
    {"湖南", 409, 246, 51, 10}, {"贵州", 349, 258, 57, 10},   {"四川", 297, 220, 54, 10},
    {"广东", 443, 284, 59, 10}, {"云南", 275, 280, 58, 10},   {"广西", 375, 283, 58, 10},
    {"海南", 396, 328, 62, 10}, {"香港", 459, 299, 56, 10},   {"澳门", 444, 308, 68, 10},
    {"台湾", 542, 274, 55, 10},
};

// Where a box's tick square has its centre, in dialog units from the box's
// top-left corner: at the left end, halfway down.
inline constexpr double kProvinceTickCentreX = 4.0;
inline constexpr double kProvinceTickCentreY = 5.0;
