#include "tools/kvtool/terminal_text.h"

#include <cstdio>

#include "core/console.h"

int TerminalColumns(std::FILE* stream) {
    int columns = Console_columns(stream == stderr ? CONSOLE_STDERR : CONSOLE_STDOUT);
    return columns >= 40 ? columns : 80;
}

int TerminalIsTerminal(std::FILE* stream) {
    if (stream != stdout && stream != stderr) {
        return 0;
    }
    return Console_isTerminal(stream == stderr ? CONSOLE_STDERR : CONSOLE_STDOUT);
}

int DisplayWidth(const std::string& text) {
    int width = 0;
    for (unsigned char c : text) {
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
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}
