/*
 * Turns a list of provinces, given as an argument or typed at a prompt, into clicks on a
 * ProvinceChoice, which holds the ticks and decides what still fits. Both ways return 1 only after
 * Confirm has accepted the ticks. The list form gives up at the first refusal, while the prompt
 * reports it and goes on with the ticks made so far. Texts from the choice and the province table
 * pass through GbkToUtf8 before they are printed.
 */
#include "tools/kvtool/update_provinces.h"

#include <cstdio>

#include "core/text_codec.h"
#include "session/update_texts.h"
#include "tools/kvtool/province_list.h"

namespace {

// Whole kilobytes, rounded down: 2047 bytes give "1K".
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
        // Counts terminal columns from UTF-8 bytes: a continuation byte adds nothing, a lead byte
        // from 0xE0 up adds 2, any other byte 1. 北京 is six bytes but 4 columns; with the 9 columns
        // of index and tick box before it that makes 13, leaving 13 blanks to reach 26.
        for (unsigned char c : std::string(cell)) {
            width += (c & 0xC0) != 0x80 ? (c >= 0xE0 ? 2 : 1) : 0;
        }
        // With 34 provinces the last index, 33, begins a new row (33 % 3 is 0), so without the
        // second test it would not be printed.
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

int32_t ChooseProvincesFromList(ProvinceChoice& choice, const std::vector<int32_t>& provinces,
                                const PrintFunction& print, const PrintFunction& error) {
    for (int32_t province : provinces) {
        // Click toggles a box, so for the list 0,1,0 a second click on 0 would take its tick away
        // again.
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
        line = TrimBlanks(line);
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
        // The whole line is parsed before the first click, so a bad entry leaves the ticks as they
        // were.
        if (!ParseProvinceList(line, &provinces, &error)) {
            print(error);
            continue;
        }
        // Unlike the list form, a ticked province is clicked too, which unticks it. A refused one
        // is reported and the rest of the line still counts.
        for (int32_t province : provinces) {
            if (choice.Click(province) == PROVINCE_CLICK_REFUSED) {
                print(GbkToUtf8(kProvinceTable[province]) + ": " +
                      GbkToUtf8(PROVINCE_TEXT_OVER_CAPACITY));
            }
        }
        PrintTable(choice, print);
    }
}
