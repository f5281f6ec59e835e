/*
 * Formats log messages and passes them to one replaceable sink, the console until LogSetSink sets
 * another. LogWrite only gathers its arguments; LogWriteV formats them into a temporary buffer,
 * trims the line end and the file's path, and calls the sink.
 */
#include "core/log.h"

#include <cstdio>
#include <cstring>

#include "core/alloc.h"

namespace {

constexpr int kLogBufferSize = 4096;

// Null turns logging off: LogWriteV then returns before it formats anything.
LogSink g_sink = ConsoleLogSink;
void* g_sinkContext = nullptr;

} // namespace

const char* LogLevelName(int level) {
    static const char* const kNames[] = {"",     "VERBOSE", "DEBUG",   "INFO",
                                         "WARN", "ERROR",   "CRITICAL"};
    if (level < 1 || level > 6) {
        return "";
    }
    return kNames[level];
}

void LogWrite(const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWriteV(file, line, function, format, args);
    va_end(args);
}

void LogWriteV(const char* file, int line, const char* function, const char* format, va_list args) {
    LogSink sink = g_sink;
    if (sink == nullptr) {
        return;
    }
    char* text = static_cast<char*>(CoreAlloc(kLogBufferSize));
    if (text == nullptr) {
        return;
    }
    // Spelled out rather than formatting "": clang refuses an empty format literal.
    if (format != nullptr) {
        // Longer text is cut to 4095 characters plus the terminator.
        std::vsnprintf(text, kLogBufferSize, format, args);
    } else {
        text[0] = '\0';
    }

    size_t len = std::strlen(text);
    // One LF, and a CR just before it: "a\r\n" loses both, a lone "\r" stays.
    if (len > 0 && text[len - 1] == '\n') {
        text[--len] = '\0';
        if (len > 0 && text[len - 1] == '\r') {
            text[--len] = '\0';
        }
    }

    const char* name = file != nullptr ? file : "";
    // Only a backslash counts as a separator: `core\log.cpp` becomes `log.cpp`, while
    // `core/log.cpp` stays whole.
    const char* slash = std::strrchr(name, '\\');
    if (slash != nullptr) {
        name = slash + 1;
    }

    // Messages go out at INFO, as LogWriteV takes no level. The text is freed once the sink
    // returns, so a sink that keeps it must copy it.
    sink(g_sinkContext, name, line, function != nullptr ? function : "", 0, LOG_LEVEL_INFO, text);
    CoreFree(text);
}

int ConsoleLogSink(void* /*context*/, const char* file, int line, const char* function,
                   int /*reserved*/, int level, const char* text) {
    return std::printf("[%8s][%5d][%20s][%s]: %s\n", file, line, function, LogLevelName(level),
                       text);
}

void LogShutdown() { std::fflush(stdout); }

void LogSetSink(LogSink sink, void* context) {
    g_sink = sink;
    g_sinkContext = context;
}
