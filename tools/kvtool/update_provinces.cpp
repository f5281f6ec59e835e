#include "tools/kvtool/update_provinces.h"

#include <cstdio>

#include "app/update_texts.h"
#include "core/text_codec.h"

namespace {

std::string Trim(const std::string& text) {
    size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) {
        return "";
    }
    size_t to = text.find_last_not_of(" \t\r\n");
    return text.substr(from, to - from + 1);
}

bool ProvinceOf(const std::string& item, int32_t* province, std::string* error) {
    if (item.find_first_not_of("0123456789") == std::string::npos) {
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

std::string Kilobytes(uint32_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%uK", bytes / 1024);
    return text;
}

void PrintTable(const ProvinceChoice& choice, const PrintFunction& print) {
    print("provinces (index, name, size; [x] ticked):");
    std::string line;
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        char cell[96];
        std::snprintf(cell, sizeof cell, "  %2d [%c] %s", i, choice.IsTicked(i) ? 'x' : ' ',
                      GbkToUtf8(choice.BoxText(i)).c_str());
        line += cell;
        // Names are 2 or 3 characters wide twice over; pad to a column.
        size_t width = 0;
        for (unsigned char c : std::string(cell)) {
            width += (c & 0xC0) != 0x80 ? (c >= 0xE0 ? 2 : 1) : 0;
        }
        if (i % 3 == 2 || i == PROVINCE_COUNT - 1) {
            print(line);
            line.clear();
        } else {
            line += std::string(width < 26 ? 26 - width : 1, ' ');
        }
    }
    print(GbkToUtf8(choice.CapacityText()));
}

} // namespace

bool ParseProvinceList(const std::string& list, std::vector<int32_t>* provinces,
                       std::string* error) {
    provinces->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string item = Trim(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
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

int32_t ChooseProvincesFromList(ProvinceChoice& choice, const std::vector<int32_t>& provinces,
                                const PrintFunction& print, const PrintFunction& error) {
    for (int32_t province : provinces) {
        if (choice.IsTicked(province)) {
            continue; // named twice: ticked once
        }
        if (choice.Click(province) == PROVINCE_CLICK_REFUSED) {
            error(GbkToUtf8(PROVINCE_TEXT_OVER_CAPACITY) + " (" +
                  GbkToUtf8(kProvinceTable[province]) + " " +
                  Kilobytes(choice.GetProvinceSize(province)) + ", " +
                  Kilobytes(choice.GetSelectedSize()) + " of " + Kilobytes(choice.Capacity()) +
                  " already ticked)");
            return 0;
        }
    }
    print(GbkToUtf8(choice.CapacityText()));
    if (!choice.Confirm()) {
        error(GbkToUtf8(PROVINCE_TEXT_NONE_CHOSEN));
        return 0;
    }
    return 1;
}

int32_t ChooseProvincesInteractively(ProvinceChoice& choice, const PrintFunction& print,
                                     const ReadFunction& read) {
    print("The package does not fit into the device: choose the provinces to write.");
    PrintTable(choice, print);
    for (;;) {
        print("tick or untick (indexes or names, comma-separated), clear, ok, quit:");
        std::string line;
        if (!read(&line)) {
            return 0;
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        if (line == "quit" || line == "q") {
            return 0;
        }
        if (line == "clear") {
            choice.Clear();
            PrintTable(choice, print);
            continue;
        }
        if (line == "ok") {
            if (choice.Confirm()) {
                return 1;
            }
            print(GbkToUtf8(PROVINCE_TEXT_NONE_CHOSEN));
            continue;
        }
        std::vector<int32_t> provinces;
        std::string error;
        if (!ParseProvinceList(line, &provinces, &error)) {
            print(error);
            continue;
        }
        for (int32_t province : provinces) {
            if (choice.Click(province) == PROVINCE_CLICK_REFUSED) {
                print(GbkToUtf8(kProvinceTable[province]) + ": " +
                      GbkToUtf8(PROVINCE_TEXT_OVER_CAPACITY));
            }
        }
        PrintTable(choice, print);
    }
}
