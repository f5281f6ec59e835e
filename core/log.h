// Diagnostic log: printf-style calls that name their source file, line and
// function, formatted into a bounded buffer and handed to one sink.
//
// Console line: "[%8s][%5d][%20s][%s]: %s\n" with the file name (the part
// after the last backslash), line, function, level name and text.
#pragma once

#include <cstdarg>

// Level numbers; every LogWrite call logs at LOG_LEVEL_INFO.
enum {
    LOG_LEVEL_VERBOSE = 1,
    LOG_LEVEL_DEBUG = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_WARN = 4,
    LOG_LEVEL_ERROR = 5,
    LOG_LEVEL_CRITICAL = 6,
};

// Sink: (context, file name, line, function, reserved, level, text) -> int.
using LogSink = int (*)(void* context, const char* file, int line, const char* function,
                        int reserved, int level, const char* text);

// Name of a level 1..6; "" for anything else.
const char* LogLevelName(int level);

// Formats at most 4,095 characters, drops one trailing LF (with a CR before it),
// cuts the file path after its last backslash and calls the sink at INFO.
// Any thread may call it; no lock is held. Dropped silently without memory.
void LogWrite(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void LogWriteV(const char* file, int line, const char* function, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// The default sink: one line on standard output; returns printf's result.
int ConsoleLogSink(void* context, const char* file, int line, const char* function, int reserved,
                   int level, const char* text);

// Ends the facility at exit. The sink stays in place, so later calls still print.
void LogShutdown();

// Replaces the sink and its context (null sink: messages are dropped). The
// product keeps the console sink; tests and the command-line tool redirect it.
// Not to be called while other threads log.
void LogSetSink(LogSink sink, void* context);
