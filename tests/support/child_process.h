// A program run by a test: its standard output on a pipe that the test reads
// with bounded waits, standard input from /dev/null (never a terminal), and
// standard error into a file when one is named (else the test's own).
#pragma once

#include <string>
#include <vector>

class ChildProcess {
public:
    // `extraEnv` entries ("NAME=value") come before, and so win over, the
    // test's own environment. A failed start leaves the process not running;
    // Wait then returns -1.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv, const std::string& errFile = "");
    ~ChildProcess(); // kills a process still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until `text` has appeared in `out` (true), or the output ends or
    // stays silent for `seconds` (false).
    bool ReadUntil(const std::string& text, int seconds = 60);
    // The output not taken yet, up to and with the next newline, or all that
    // is left when the output ends or stays silent for `seconds`.
    std::string ReadLine(int seconds = 30);
    // All output not taken yet, up to its end (or `seconds` of silence).
    std::string ReadAll(int seconds = 30);

    // Sends `sig` (on Windows: ends the process at once, exit code 128 + sig).
    void Signal(int sig);
    // Whether Signal(SIGINT) and Signal(SIGTERM) reach the program as the
    // stop requests it handles: on POSIX systems; on Windows a program
    // cannot send Ctrl-C to another one.
    static bool CanSendStopRequests();
    // Reads the rest of the output, waits for the end and loads `err`; the
    // exit code, or -1 when it ended otherwise.
    int Wait();
    // The last line of the output.
    std::string LastLine() const;

    std::string out; // all output read so far
    std::string err; // standard error, after Wait

private:
    bool ReadSome(int seconds);

    std::string errFile_;
    int pid_ = -1;
    int out_ = -1;            // the output pipe (on Windows 1 while it is open)
    void* handles_ = nullptr; // Windows: the process and pipe handles
    size_t taken_ = 0;        // how much of `out` ReadLine and ReadAll have returned
};

// What a program run to its end gave.
struct ToolRun {
    int exitCode; // -1 when it could not run or did not exit normally
    std::string out;
    std::string err;
};

// Runs `command` through the shell with standard input from /dev/null and
// standard error into `errFile`, and waits for its end.
ToolRun RunShellCommand(const std::string& command, const std::string& errFile);
