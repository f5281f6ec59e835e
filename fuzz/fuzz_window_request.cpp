// The window's command channel: any bytes as a request line (what a second
// start or kvtool window, or any program of the user, sends over the local
// socket), as a reply line and as the text of a reply, and as a command id
// typed for kvtool window send. An accepted request is exactly one of the
// forms the window takes and formats back to the same line; a reply is
// always one line within its limit that parses back to its text, blanked
// of control characters and cut at a character boundary.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "window_channel/window_socket_protocol.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

// Whether `text` is made of whole UTF-8 sequences (lead and continuation
// bytes only; no finer checks).
bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

void CheckRequest(const std::string& line) {
    WindowRequest request{-1, 12345};
    if (!ParseWindowRequest(line, &request)) {
        if (request.kind != -1 || request.id != 12345) {
            Fail(); // a refused line leaves the request alone
        }
        return;
    }
    if (!WindowRequestAccepted(request) || FormatWindowRequest(request) != line + "\n") {
        Fail();
    }
}

void CheckReply(bool ok, const std::string& text) {
    std::string line = FormatWindowReply(ok, text);
    if (line.size() > WINDOW_REPLY_MAX || line.empty() || line.back() != '\n') {
        Fail();
    }
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) {
            Fail();
        }
    }
    bool parsedOk = !ok;
    std::string parsed;
    if (!ParseWindowReply(line, &parsedOk, &parsed) || parsedOk != ok) {
        Fail();
    }
    // The text comes back blanked and possibly cut, never longer.
    if (parsed.size() > text.size()) {
        Fail();
    }
    for (size_t i = 0; i < parsed.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char expected = (c < 0x20 || c == 0x7F) ? ' ' : text[i];
        if (parsed[i] != expected) {
            Fail();
        }
    }
    if (IsValidUtf8(text) && !IsValidUtf8(parsed)) {
        Fail(); // cut inside a character
    }
}

void CheckCommandId(const std::string& text) {
    uint32_t id = 7;
    if (!ParseWindowCommandId(text, &id)) {
        if (id != 7) {
            Fail();
        }
        return;
    }
    WindowRequest request{WINDOW_REQUEST_SYS, id};
    if (WindowRequestAccepted(request) && FormatWindowRequest(request).empty()) {
        Fail();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * WINDOW_REPLY_MAX) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckRequest(text);
    CheckReply(true, text);
    CheckReply(false, text);
    bool ok = false;
    std::string replyText;
    if (ParseWindowReply(text, &ok, &replyText) && replyText.size() > text.size()) {
        Fail();
    }
    CheckCommandId(text);
    return 0;
}
