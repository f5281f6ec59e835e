// The command-line programs' console, the same on every platform: UTF-8 in
// the arguments and on the standard streams, whether a stream is a terminal,
// the terminal's width, and byte-wise reading of the standard input. On
// Windows the arguments come from the wide command line, the console's
// code page is UTF-8 and the standard streams are binary (no CR before LF),
// so that output and pipes carry the same bytes as on POSIX systems.
#pragma once

// Prepares the console and replaces `*argv` by the arguments in UTF-8 (on
// POSIX they stay as they are). Call first thing in main.
void Console_start(int* argc, char*** argv);

// Standard output goes out line by line, also through a pipe (Windows' C
// library has no line buffering: there it goes out unbuffered).
void Console_lineBuffered();

enum { CONSOLE_STDIN = 0, CONSOLE_STDOUT = 1, CONSOLE_STDERR = 2 };

// 1 when the stream is a terminal (a console on Windows), else 0.
int Console_isTerminal(int stream);

// Columns of the terminal on `stream` (CONSOLE_STDOUT, CONSOLE_STDERR); 0
// when it is not one or they cannot be had.
int Console_columns(int stream);

// Reads one byte of the standard input: 1 with `*byte`, 0 at its end, -1 on
// failure or when a stop request interrupted the read (errno EINTR).
int Console_readByte(char* byte);
