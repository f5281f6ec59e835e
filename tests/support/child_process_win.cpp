// ChildProcess on Windows: CreateProcessW with the output on a pipe, the input
// from NUL and the errors into a file. A signal is the end of the process
// (TerminateProcess): Windows has no signals to send to another program.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// UTF-8 to UTF-16 in two calls, the first for the size alone. Passing -1 makes the count include
// the terminator: "abc" gives n = 4 and a string of 3. Empty text gives n = 1 and a failed
// conversion 0, and both end as an empty string.
std::wstring Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) - 1 : 0, L'\0');
    if (n > 1) {
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    }
    return out;
}

// One argument quoted as CommandLineToArgvW takes it apart again.
std::wstring Quote(const std::wstring& arg) {
    // An empty argument must go on to be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Backslashes are special only in front of a quote, so they are counted until the next
            // character decides. Before a quote each is doubled and one more escapes the quote
            // itself: one backslash and a quote become three backslashes and a quote.
            out.append(backslashes * 2 + 1, L'\\');
            out += c;
            backslashes = 0;
        } else {
            out.append(backslashes, L'\\');
            out += c;
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// The environment block: the extra entries, then the test's own entries
// whose names the extras do not set (names compare without regard to case).
std::wstring EnvironmentBlock(const std::vector<std::string>& extraEnv) {
    std::map<std::wstring, std::wstring> names; // upper-cased name -> entry
    std::vector<std::wstring> entries;
    for (const std::string& e : extraEnv) {
        std::wstring w = Wide(e);
        std::wstring name = w.substr(0, w.find(L'='));
        CharUpperW(name.data());
        // The first entry of a name wins, also among the extras themselves.
        if (names.emplace(name, w).second) {
            entries.push_back(w);
        }
    }
    LPWCH own = GetEnvironmentStringsW();
    for (LPWCH p = own; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
        std::wstring w = p;
        // The search starts at 1 because Windows keeps entries whose names begin with an equals
        // sign, such as =C:=C:\dir; from 0 they would all get the empty name and only one would
        // stay.
        std::wstring name = w.substr(0, w.find(L'=', 1));
        CharUpperW(name.data());
        if (names.emplace(name, w).second) {
            entries.push_back(w);
        }
    }
    FreeEnvironmentStringsW(own);
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    // Each entry ends in a null character, and one more ends the block.
    block += L'\0';
    return block;
}

// What handles_ points to. `process` is null before a successful start and again after Wait has
// closed it; `out` is the read end of the pipe, which stays open until the destructor even when
// the output has ended.
struct Handles {
    HANDLE process = nullptr;
    HANDLE out = nullptr;
};

Handles& Of(void* p) { return *static_cast<Handles*>(p); }

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv, const std::string& errFile)
    : errFile_(errFile) {
    // Allocated before anything can fail, since the other methods and the destructor go through
    // Of(handles_) without a null check.
    handles_ = new Handles;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return;
    }
    // CreatePipe made both ends inheritable, but the program is to get the write end alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE error = errFile.empty()
                       ? GetStdHandle(STD_ERROR_HANDLE)
                       : CreateFileW(Wide(errFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring line = Quote(Wide(program));
    for (const std::string& a : args) {
        line += L" " + Quote(Wide(a));
    }
    std::wstring env = EnvironmentBlock(extraEnv);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = error;
    PROCESS_INFORMATION info = {};
    // With no application name given, the program is taken from the first word of the line, hence
    // its quoting. The call may write into the line, so it needs a mutable buffer. The flag tells
    // it that the environment block is UTF-16.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       env.data(), nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        Of(handles_).process = info.hProcess;
        pid_ = static_cast<int>(info.dwProcessId);
    }
    // The program has its own copy by now. Were this one kept, PeekNamedPipe would not fail when
    // the program ends, and ReadSome would see silence instead of the end.
    CloseHandle(writeEnd);
    CloseHandle(input);
    if (!errFile.empty() && error != INVALID_HANDLE_VALUE) {
        CloseHandle(error);
    }
    Of(handles_).out = readEnd;
    out_ = 1;
}

ChildProcess::~ChildProcess() {
    if (Of(handles_).process != nullptr) {
        // 137 is 128 + 9, the code Signal would give for a kill. Wait then closes the process
        // handle.
        TerminateProcess(Of(handles_).process, 137);
        Wait();
    }
    if (Of(handles_).out != nullptr) {
        CloseHandle(Of(handles_).out);
    }
    delete &Of(handles_);
}

bool ChildProcess::ReadSome(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    HANDLE pipe = Of(handles_).out;
    while (pipe != nullptr && out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        // ReadFile would block on an empty pipe with no time limit, so the loop peeks first and
        // sleeps briefly while nothing is there. Output already written can still be peeked and
        // read after the writer has gone.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            out_ = -1; // the writer is gone: the output ended
            return false;
        }
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char buf[4096];
        DWORD n = 0;
        if (!ReadFile(pipe, buf, available < sizeof buf ? available : sizeof buf, &n, nullptr) ||
            n == 0) {
            out_ = -1;
            return false;
        }
        out.append(buf, n);
        return true;
    }
    return false;
}

bool ChildProcess::CanSendStopRequests() { return false; }

void ChildProcess::Signal(int sig) {
    if (Of(handles_).process != nullptr) {
        // The code comes back from Wait as an ordinary exit code: Signal(15) gives 143, where the
        // POSIX version returns -1 for a program ended by a signal.
        TerminateProcess(Of(handles_).process, 128 + static_cast<UINT>(sig));
    }
}

int ChildProcess::Wait() {
    // The output is drained first, since a program stuck on a full pipe would not end.
    while (ReadSome(60)) {
    }
    HANDLE process = Of(handles_).process;
    if (process == nullptr || WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // Marks the process as collected: a later Signal does nothing, a second Wait returns -1 and
    // the destructor doesn't close the handle twice.
    Of(handles_).process = nullptr;
    pid_ = -1;
    if (!errFile_.empty()) {
        err = ReadWholeFile(errFile_);
    }
    return static_cast<int>(code);
}

namespace {

// A command line in the shell's words: blanks separate, single quotes keep
// everything, double quotes keep all but backslash escapes, a backslash
// keeps the next character.
std::vector<std::string> ShellWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: '' yields an empty argument, while repeated
    // blanks yield nothing. Quoted and plain pieces without a blank between them join, so a'b c'd
    // is the one word ab cd.
    bool inWord = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == '\'') {
            size_t end = command.find('\'', i + 1);
            // Without a closing quote the length is larger than what is left, and substr stops at
            // the end of the command.
            word += command.substr(i + 1, end - i - 1);
            i = end == std::string::npos ? command.size() : end;
            inWord = true;
        } else if (c == '"') {
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size()) {
                    ++i;
                }
                word += command[i];
            }
            inWord = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            // A backslash that is the last character of the command also lands here and is kept as
            // it is.
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

} // namespace

// No shell on Windows: the words of the command are the program and its
// arguments, as the shell would have split them.
ToolRun RunShellCommand(const std::string& command, const std::string& errFile) {
    ToolRun r{-1, "", ""};
    std::vector<std::string> words = ShellWords(command);
    if (words.empty()) {
        return r;
    }
    // Variables set for the program, as "env NAME=value ... program" or
    // "NAME=value ... program" would in the shell.
    std::vector<std::string> env;
    // For "env A=1 tool x", first goes from 1 to 2, env holds A=1, the program is tool and the
    // arguments are x.
    size_t first = words.front() == "env" ? 1 : 0;
    // A word that holds an equals sign is not empty, so front() may be called after that test.
    while (first < words.size() && words[first].find('=') != std::string::npos &&
           words[first].front() != '-' && words[first].front() != '=') {
        env.push_back(words[first++]);
    }
    if (first >= words.size()) {
        return r;
    }
    const std::string program = words[first];
    // Drops the program too, which is why it was copied out beforehand.
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first) + 1);
    ChildProcess child(program, words, env, errFile);
    // Wait must come before the copies: it reads the remaining output and loads `err`.
    r.exitCode = child.Wait();
    r.out = child.out;
    r.err = child.err;
    return r;
}
