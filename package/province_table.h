// The fixed table of the 34 provinces. A province's index in kProvinceTable
// is its identity everywhere: selection flag i, check box 2000 + i, the order
// in which the merge takes the provinces.
#pragma once

#include <cstdint>

enum { PROVINCE_COUNT = 34, PROVINCE_TABLE_NAME_SIZE = 20 };

// GBK names padded with zero bytes ("北京" first); generated constant
// (tools/gen_province_table.sh).
extern const char kProvinceTable[PROVINCE_COUNT][PROVINCE_TABLE_NAME_SIZE];

// 1 when the two NUL-terminated names are equal byte for byte, with ASCII
// letters compared without regard to case (as stricmp in the "C" locale);
// bytes from 0x80 up compare as they are. 0 otherwise or for a null name.
int ProvinceNameEqual(const char* a, const char* b);

// Index of the first table name that ProvinceNameEqual matches; -1 for none.
int ProvinceIndexOfName(const char* gbkName);
