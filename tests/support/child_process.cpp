// What ChildProcess does alike on every system: taking its output in pieces
// (lines, up to a text, all) once the system's part has read it.
#include "tests/support/child_process.h"

bool ChildProcess::ReadUntil(const std::string& text, int seconds) {
    while (out.find(text) == std::string::npos) {
        if (!ReadSome(seconds)) {
            return false;
        }
    }
    return true;
}

std::string ChildProcess::ReadLine(int seconds) {
    size_t nl;
    while ((nl = out.find('\n', taken_)) == std::string::npos && ReadSome(seconds)) {
    }
    size_t end = nl == std::string::npos ? out.size() : nl + 1;
    std::string line = out.substr(taken_, end - taken_);
    taken_ = end;
    return line;
}

std::string ChildProcess::ReadAll(int seconds) {
    while (ReadSome(seconds)) {
    }
    std::string rest = out.substr(taken_);
    taken_ = out.size();
    return rest;
}

std::string ChildProcess::LastLine() const {
    std::string text = out;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}
