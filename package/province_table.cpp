/*
 * Compares GBK province names byte by byte and finds a name's index by scanning the fixed table in
 * order, so the first match wins.
 */
#include "package/province_table.h"

namespace {

inline unsigned char AsciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

} // namespace

int ProvinceNameEqual(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Locale-independent on purpose: GBK lead and trail bytes must never fold.
    for (;; ++a, ++b) {
        unsigned char x = AsciiLower(static_cast<unsigned char>(*a));
        unsigned char y = AsciiLower(static_cast<unsigned char>(*b));
        if (x != y) {
            return 0;
        }
        // x equals y here, so zero means both names ended together; a mere prefix has already
        // failed above.
        if (x == 0) {
            return 1;
        }
    }
}

int ProvinceIndexOfName(const char* gbkName) {
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        if (ProvinceNameEqual(gbkName, kProvinceTable[i])) {
            return i;
        }
    }
    return -1;
}
