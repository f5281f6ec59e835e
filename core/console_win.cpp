/*
 * Makes the Windows console carry UTF-8 and unchanged bytes. Console_start sets the code pages and
 * binary mode, so it has to run before any input or output, and it builds the argument array that
 * the program then keeps using. The queries go through Win32 handles, the byte reads through the C
 * library's descriptor.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h> // after windows.h

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/wide_path.h"

namespace {

HANDLE StreamHandle(int stream) {
    return GetStdHandle(stream == CONSOLE_STDIN    ? STD_INPUT_HANDLE
                        : stream == CONSOLE_STDOUT ? STD_OUTPUT_HANDLE
                                                   : STD_ERROR_HANDLE);
}

} // namespace

void Console_start(int* argc, char*** argv) {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;
    }
    // Kept for the program's life, as argv itself is.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    for (int i = 0; i < count; ++i) {
        texts.push_back(WideToUtf8(wide[i]));
    }
    LocalFree(wide);
    pointers.clear();
    // Pointers are taken only once texts is complete: a growing vector moves its strings, and a
    // short string may keep its characters inside the object.
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    // C programs expect argv[argc] to be null.
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
}

void Console_lineBuffered() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

int Console_isTerminal(int stream) {
    DWORD mode = 0;
    // The call fails for a pipe or a file, which gives 0.
    return GetConsoleMode(StreamHandle(stream), &mode) ? 1 : 0;
}

int Console_columns(int stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) {
        return 0;
    }
    // Both edges are inclusive: 0 to 119 is 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int Console_readByte(char* byte) {
    int n = _read(_fileno(stdin), byte, 1);
    return n > 0 ? 1 : n == 0 ? 0 : -1;
}
