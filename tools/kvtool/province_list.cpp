/*
 * Turns a comma-separated list of provinces into table indexes. ParseProvinceList cuts the list at
 * its commas, trims each item and passes it to ProvinceOf, which takes digits as an index and
 * looks anything else up as a name in GBK. The first bad item ends the parse, leaving the
 * provinces before it in the output.
 */
#include "tools/kvtool/province_list.h"

#include "core/text_codec.h"
#include "package/province_table.h"

namespace {

bool ProvinceOf(const std::string& item, int32_t* province, std::string* error) {
    // An empty item would pass as all digits and make std::stoi throw; the caller refuses empty
    // items first.
    if (item.find_first_not_of("0123456789") == std::string::npos) {
        // The length is tested first and keeps std::stoi within range. "07" is taken as 7, while
        // "007" is refused.
        if (item.size() <= 2 && std::stoi(item) < PROVINCE_COUNT) {
            *province = std::stoi(item);
            return true;
        }
        *error = "province index " + item + " is not 0 to 33";
        return false;
    }
    std::string gbk;
    int index = Utf8ToGbk(item, &gbk) ? ProvinceIndexOfName(gbk.c_str()) : -1;
    if (index < 0) {
        *error = "unknown province \"" + item + "\"";
        return false;
    }
    *province = index;
    return true;
}

} // namespace

std::string TrimBlanks(const std::string& text) {
    size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) {
        return "";
    }
    size_t to = text.find_last_not_of(" \t\r\n");
    return text.substr(from, to - from + 1);
}

bool ParseProvinceList(const std::string& list, std::vector<int32_t>* provinces,
                       std::string* error) {
    provinces->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string item = TrimBlanks(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Catches an empty list, "0,,1" and a trailing comma alike.
        if (item.empty()) {
            *error = "empty item in the province list \"" + list + "\"";
            return false;
        }
        int32_t province = -1;
        if (!ProvinceOf(item, &province, error)) {
            return false;
        }
        provinces->push_back(province);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}
