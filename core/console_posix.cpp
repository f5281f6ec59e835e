/*
 * Serves the console calls directly from POSIX: stream numbers are used as file descriptors 0, 1
 * and 2, and errno from a failed read stays for the caller.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/console.h"

void Console_start(int*, char***) {}

void Console_lineBuffered() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

int Console_isTerminal(int stream) { return isatty(stream) != 0 ? 1 : 0; }

int Console_columns(int stream) {
    struct winsize size;
    return ioctl(stream, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int Console_readByte(char* byte) {
    ssize_t n = read(STDIN_FILENO, byte, 1);
    return n > 0 ? 1 : n == 0 ? 0 : -1;
}
