// Text on a terminal: its width, the columns a UTF-8 text takes, and the
// elapsed time as kvtool's progress lines show it.
#pragma once

#include <chrono>
#include <string>

// Columns of the terminal on `fd` (80 when it is none or narrower than 40).
int TerminalColumns(int fd);

// Columns a UTF-8 text takes: CJK characters (three-byte and longer forms)
// count two.
int DisplayWidth(const std::string& text);

// `text` cut to at most `columns` columns, at a character boundary.
std::string FitWidth(const std::string& text, int columns);

// "M:SS".
std::string ElapsedText(std::chrono::steady_clock::duration d);
