/*
 * Measures and cuts UTF-8 text by terminal columns, judging each character by its lead byte alone,
 * and formats elapsed time.
 */
#include "tools/kvtool/terminal_text.h"

#include <sys/ioctl.h>

#include <cstdio>

int TerminalColumns(int fd) {
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) {
        return size.ws_col;
    }
    return 80;
}

int DisplayWidth(const std::string& text) {
    int width = 0;
    for (unsigned char c : text) {
        // Continuation bytes (10xxxxxx) add nothing, so "a京" counts 1 + 2 = 3.
        if ((c & 0xC0) != 0x80) {
            width += c >= 0xE0 ? 2 : 1;
        }
    }
    return width;
}

std::string FitWidth(const std::string& text, int columns) {
    int width = 0;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int w = c >= 0xE0 ? 2 : 1;
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A wide character is never split: "京京" cut to 3 columns keeps one character, 2 columns
        // wide.
        if (width + w > columns) {
            break;
        }
        width += w;
        i += length;
    }
    return text.substr(0, i);
}

std::string ElapsedText(std::chrono::steady_clock::duration d) {
    long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    char text[32];
    // Minutes do not roll over into hours: 125 seconds give "2:05" and 3700 give "61:40".
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}
