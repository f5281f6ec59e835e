/*
 * Defines the text lines of the window socket and where the socket and its lock file live.
 * Requests are checked against one list of accepted kinds and ids both when they are written and
 * when they are read, so the two ends agree. Replies are cut and cleaned to stay one line within
 * the size limit that the reader enforces. The path functions build on the folder chosen here and
 * pass an empty folder on as an empty path, which callers take as failure. Socket peers are
 * checked by user id.
 */
#include "window_channel/window_socket_protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/temp_path.h"

namespace {

constexpr char kReplyOk[] = "ok";
constexpr char kReplyError[] = "error";

// A decimal number without sign, blanks or leading zeros that fits 32 bits.
bool ParseDecimal(const std::string& text, uint32_t* out) {
    // The largest value, 4294967295, has 10 digits. Stopping at that length also keeps the sum
    // below far from overflowing 64 bits. "0" passes, "016" does not.
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) {
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// A folder only this user may enter: a real directory, ours, no rights for others.
bool IsPrivateFolder(const char* path) {
    struct stat st;
    // The mask 077 covers the rights of group and others: mode 0700 passes, 0750 and 0701 do not.
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

// The rank is the position in TOOL_CLASS_ORDER, with 0 for the first name; an unknown name gives
// -1.
int32_t ToolClassRank(const std::string& name) {
    for (int32_t i = 0; i < TOOL_CLASS_COUNT; ++i) {
        if (name == TOOL_CLASS_ORDER[i]) {
            return i;
        }
    }
    return -1;
}

// The one list of what may be asked. The kind matters as well as the id: WINDOW_SYS_ABOUT is
// accepted as sys but not as cmd.
bool WindowRequestAccepted(const WindowRequest& request) {
    switch (request.kind) {
    case WINDOW_REQUEST_RAISE:
        return request.id == 0;
    case WINDOW_REQUEST_SYS:
        return request.id == WINDOW_SYS_ABOUT || request.id == WINDOW_SAVE_DEVICE_INFO ||
               request.id == WINDOW_DUMP_SERVER_DATA;
    case WINDOW_REQUEST_CMD:
        return request.id == WINDOW_SAVE_DEVICE_INFO;
    default:
        return false;
    }
}

// Expects the line without its newline, which FormatWindowRequest adds. "sys 16" gives kind sys
// and id 16; a second blank or a sign fails in ParseDecimal. `*out` changes only on success.
bool ParseWindowRequest(const std::string& line, WindowRequest* out) {
    if (line.size() >= WINDOW_REQUEST_MAX) {
        return false;
    }
    WindowRequest request{WINDOW_REQUEST_RAISE, 0};
    if (line != "raise") {
        size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            return false;
        }
        std::string verb = line.substr(0, blank);
        if (verb == "sys") {
            request.kind = WINDOW_REQUEST_SYS;
        } else if (verb == "cmd") {
            request.kind = WINDOW_REQUEST_CMD;
        } else {
            return false;
        }
        if (!ParseDecimal(line.substr(blank + 1), &request.id)) {
            return false;
        }
    }
    if (!WindowRequestAccepted(request)) {
        return false;
    }
    *out = request;
    return true;
}

bool ParseWindowCommandId(const std::string& text, uint32_t* id) {
    // strtoull would accept a sign and would stop at an embedded zero byte as if the text ended
    // there, so both are ruled out first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text.find('\0') != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    // Base 0 lets the prefix decide: "16" and "0x10" both give 16. A number too large even for 64
    // bits comes back as the maximum and fails the range test below.
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || value > UINT32_MAX) {
        return false;
    }
    *id = static_cast<uint32_t>(value);
    return true;
}

std::string FormatWindowRequest(const WindowRequest& request) {
    if (!WindowRequestAccepted(request)) {
        return "";
    }
    if (request.kind == WINDOW_REQUEST_RAISE) {
        return "raise\n";
    }
    return std::string(request.kind == WINDOW_REQUEST_SYS ? "sys " : "cmd ") +
           std::to_string(request.id) + "\n";
}

std::string FormatWindowReply(bool ok, const std::string& text) {
    std::string line = ok ? kReplyOk : kReplyError;
    if (text.empty()) {
        return line + "\n";
    }
    line += ' ';
    // Leaves one byte for the newline. For "ok " the text gets WINDOW_REPLY_MAX - 4 bytes, so the
    // whole line is at most WINDOW_REPLY_MAX long, just what the client's ReadLine accepts.
    size_t room = WINDOW_REPLY_MAX - 1 - line.size();
    size_t cut = text.size();
    if (cut > room) {
        cut = room;
        // Never end inside a UTF-8 sequence: step back over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
    }
    for (size_t i = 0; i < cut; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A newline inside the text would end the reply early, so control characters become
        // blanks, one for one, and the length worked out above still holds.
        line += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    return line + "\n";
}

bool ParseWindowReply(const std::string& line, bool* ok, std::string* text) {
    std::string body = line;
    if (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    for (bool candidate : {true, false}) {
        std::string word = candidate ? kReplyOk : kReplyError;
        if (body == word) {
            *ok = candidate;
            text->clear();
            return true;
        }
        // The blank is part of the comparison, so "okay" is not taken for "ok". "ok " with nothing
        // behind it gives an empty text.
        if (body.compare(0, word.size() + 1, word + " ") == 0) {
            *ok = candidate;
            *text = body.substr(word.size() + 1);
            return true;
        }
    }
    return false;
}

std::string InstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path or a folder open to others is passed over in favour of the temporary folder.
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        std::string folder = runtime;
        // Reduces the end to a single '/', as the file names are appended directly:
        // "/run/user/1000//" becomes "/run/user/1000/".
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return folder == "/" ? folder : folder + "/";
    }
    char buffer[CORE_PATH_SIZE];
    if (!TempFolderPath(buffer)) {
        return "";
    }
    return buffer;
}

std::string InstanceSocketPath(const std::string& folder) {
    std::string path = folder + INSTANCE_NAME + ".sock";
    // Equal length is refused too, because the terminating zero needs a byte. ListenAt copies the
    // path into sun_path without a test of its own and relies on this limit.
    if (folder.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return "";
    }
    return path;
}

// Needs no length limit like the socket's: this path goes to open, not into a socket address.
std::string InstanceLockPath(const std::string& folder) {
    return folder.empty() ? "" : folder + INSTANCE_NAME + ".lock";
}

bool PeerIsThisUser(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the peer's own messages. A failed or short answer
    // counts as another user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        return false;
    }
    return cred.uid == geteuid();
}
