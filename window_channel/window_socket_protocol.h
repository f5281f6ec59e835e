// The per-user window socket: where the running window listens, and the
// lines that travel on it. No Qt here, so that kvtool can speak it too.
//
// One tool window runs per user. It holds an exclusive lock on
// "<folder>/KV_APP_ONE_HANDLE.lock" and listens on the stream socket
// "<folder>/KV_APP_ONE_HANDLE.sock"; <folder> is InstanceFolder(). A client
// connects, sends one request line and reads one reply line; then the window
// closes the connection. Both sides accept only a peer of their own user id.
//
// Requests (ASCII, ending in '\n', at most WINDOW_REQUEST_MAX bytes with it):
//   raise         come to the front (show normally, raise, activate)
//   sys <id>      system command <id>: 16 (0x10, the about box), 10000 or 10001
//   cmd <id>      command <id>: 10000
// <id> is decimal without sign or leading zeros. Nothing else is accepted.
//
// Replies (UTF-8, one line ending in '\n', at most WINDOW_REPLY_MAX bytes with it):
//   ok <text>     done; for raise, <text> is the answering tool's class name
//   error <text>  the request was refused; <text> says why
#pragma once

#include <cstdint>
#include <string>

// The name the lock and the socket are named after, shared with the sibling tools.
inline constexpr char INSTANCE_NAME[] = "KV_APP_ONE_HANDLE";

// Class names of the tools that share the instance rule: this program first,
// then the two sibling tools. A second start accepts an answer from any of
// them, and when several could answer, the one earlier in this order wins.
inline constexpr char TOOL_CLASS_MORVANE[] = "MORVANE_CLASS";
inline constexpr char TOOL_CLASS_TESSALIN[] = "TESSALIN_CLASS";
inline constexpr char TOOL_CLASS_QUENDRIS[] = "QUENDRIS_CLASS";
inline constexpr const char* TOOL_CLASS_ORDER[] = {TOOL_CLASS_MORVANE, TOOL_CLASS_TESSALIN,
                                                   TOOL_CLASS_QUENDRIS};
inline constexpr int32_t TOOL_CLASS_COUNT = 3;

// The class name this program answers with.
inline constexpr const char* THIS_TOOL_CLASS = TOOL_CLASS_MORVANE;

// Position of `name` in TOOL_CLASS_ORDER, or -1 when it is none of them.
int32_t ToolClassRank(const std::string& name);

enum { WINDOW_REQUEST_MAX = 64, WINDOW_REPLY_MAX = 1024 };

// WM_SYSCOMMAND and WM_COMMAND ids the window accepts from outside.
enum WindowCommandId : uint32_t {
    WINDOW_SYS_ABOUT = 0x10,
    WINDOW_SAVE_DEVICE_INFO = 10000,
    WINDOW_DUMP_SERVER_DATA = 10001,
};

enum WindowRequestKind : int32_t {
    WINDOW_REQUEST_RAISE = 0,
    WINDOW_REQUEST_SYS = 1, // a WM_SYSCOMMAND id
    WINDOW_REQUEST_CMD = 2, // a WM_COMMAND id
};

struct WindowRequest {
    int32_t kind; // WindowRequestKind
    uint32_t id;  // 0 for raise
};

// True for the requests the window accepts: raise, sys 16|10000|10001, cmd 10000.
bool WindowRequestAccepted(const WindowRequest& request);

// Reads one request line (without its '\n'). True and `*out` filled only for
// an accepted request in the exact form above; `out` is untouched otherwise.
bool ParseWindowRequest(const std::string& line, WindowRequest* out);

// A command id as `kvtool window send` takes it from its user: decimal, or
// with a leading 0x hexadecimal ("16", "0x10"), as strtoull reads it with
// base 0, without a sign and within 32 bits. True with `*id` set; false (id
// untouched) for anything else.
bool ParseWindowCommandId(const std::string& text, uint32_t* id);

// The request line with its '\n'; "" for a request that is not accepted.
std::string FormatWindowRequest(const WindowRequest& request);

// Reply lines with their '\n'. `text` is cut to fit WINDOW_REPLY_MAX (at a
// UTF-8 character boundary) and its line breaks and other control characters
// become blanks, so the reply is always exactly one line.
std::string FormatWindowReply(bool ok, const std::string& text);

// Splits a reply line (with or without its '\n'): true when it has the
// "ok "/"error " form, with `*ok` and `*text` set.
bool ParseWindowReply(const std::string& line, bool* ok, std::string* text);

// The folder of the lock and the socket, with a trailing '/':
// $XDG_RUNTIME_DIR when it names an existing folder (not a link) of this user
// that no one else may enter, else the private temporary folder
// (TempFolderPath, core/temp_path.h). "" when neither can be had.
std::string InstanceFolder();

// "<folder>KV_APP_ONE_HANDLE.sock" and "<folder>KV_APP_ONE_HANDLE.lock" for
// a folder with its trailing '/'. The socket path is "" when it would not fit
// a local socket address.
std::string InstanceSocketPath(const std::string& folder);
std::string InstanceLockPath(const std::string& folder);

// True when the other end of the connected local socket `fd` runs under this
// process's effective user id (SO_PEERCRED).
bool PeerIsThisUser(int fd);
