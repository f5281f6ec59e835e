// The window socket without Qt: request and reply lines, where the lock and
// the socket live, the instance claim (also raced by several processes) and
// the client against servers that misbehave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "window_channel/instance_claim.h"
#include "window_channel/window_socket_client.h"
#include "window_channel/window_socket_protocol.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied because the pointer from getenv may go stale once setenv or unsetenv
    // changes the same variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // An unset variable and one set to an empty string both leave old_ empty, so this flag
        // tells the destructor whether to set or to unset.
        hadOld_ = old != nullptr;
        old_ = hadOld_ ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Kept as a pointer, not copied: the name must outlive the object, which string literals do.
    const char* name_;
    bool hadOld_;
    std::string old_;
};

// A socket bound at `path` and closed again: what a copy that crashed leaves.
void LeaveStaleSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy is bounded by sun_path, and the zeroed struct lets bind take the full size of the
    // address.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing does not unlink the file. Since listen was not called either, the path stays on disk
    // and a later connect to it is refused.
    close(fd);
}

// Runs `serve` in a child process on the listening socket `fd`; returns its pid.
template <typename Serve> pid_t ServeInChild(int fd, Serve serve) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child works on its own copy of the parent's memory and shares the listening socket,
        // so `serve` may use captured references. _exit then skips destructors; otherwise the
        // child's copy of an InstanceClaim would remove the socket file the parent still uses.
        serve(fd);
        _exit(0);
    }
    return pid;
}

// Returns the child's exit code, or -1 if a signal ended it, so a crash in a child does not pass
// for the 0 the tests expect.
int WaitChild(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowRequestLine, AcceptsOnlyTheWindowCommands) {
    struct Case {
        const char* line;
        bool accepted;
        int32_t kind;
        uint32_t id;
    };
    // An id counts only together with its verb: 10001 is good after sys but not after cmd, and 16
    // the other way round is refused too. 4294967312 is 2^32 + 16, which would turn into the valid
    // 16 if the parser cut it to 32 bits.
    const Case cases[] = {
        {"raise", true, WINDOW_REQUEST_RAISE, 0},
        {"sys 16", true, WINDOW_REQUEST_SYS, 16},
        {"sys 10000", true, WINDOW_REQUEST_SYS, 10000},
        {"sys 10001", true, WINDOW_REQUEST_SYS, 10001},
        {"cmd 10000", true, WINDOW_REQUEST_CMD, 10000},
        {"", false, 0, 0},
        {"raise ", false, 0, 0},
        {"Raise", false, 0, 0},
        {"sys", false, 0, 0},
        {"sys ", false, 0, 0},
        {"sys 17", false, 0, 0},         // the about box's neighbours are not taken
        {"sys 0x10", false, 0, 0},       // decimal only on the wire
        {"sys 016", false, 0, 0},        // no leading zeros
        {"sys  16", false, 0, 0},        // one blank
        {"sys 16 ", false, 0, 0},        // nothing after the id
        {"sys -16", false, 0, 0},        // no sign
        {"sys 61440", false, 0, 0},      // SC_SIZE and the like
        {"sys 4294967312", false, 0, 0}, // 16 beyond 32 bits
        {"cmd 10001", false, 0, 0},
        {"cmd 16", false, 0, 0},
        {"sys 16\r", false, 0, 0},
        {"hello", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start values differ from every accepted result, so a field the parser forgot to
        // fill shows up, and so does a kind written for a refused line.
        WindowRequest request{-1, 99};
        EXPECT_EQ(ParseWindowRequest(c.line, &request), c.accepted) << "'" << c.line << "'";
        if (c.accepted) {
            EXPECT_EQ(request.kind, c.kind) << c.line;
            EXPECT_EQ(request.id, c.id) << c.line;
            // Accepted lines must survive the round trip byte for byte, with the line end added by
            // the formatter and absent from what the parser is given.
            EXPECT_EQ(FormatWindowRequest(request), std::string(c.line) + "\n");
        } else {
            EXPECT_EQ(request.kind, -1) << "untouched: " << c.line;
        }
    }
    // Longer than a request may be, whatever its digits say. The null target means the refusal has
    // to come before anything is stored.
    EXPECT_FALSE(ParseWindowRequest("sys 1" + std::string(WINDOW_REQUEST_MAX, '0'), nullptr));
    // The formatter keeps the same rules as the parser: an id that is not taken, or a raise with
    // an id other than 0, gives an empty string instead of a line.
    EXPECT_EQ(FormatWindowRequest(WindowRequest{WINDOW_REQUEST_SYS, 17}), "");
    EXPECT_EQ(FormatWindowRequest(WindowRequest{WINDOW_REQUEST_RAISE, 1}), "");
}

// The ids kvtool window send takes from its user.
TEST(WindowCommandId, DecimalOrHexadecimalWithinThirtyTwoBits) {
    // This parser checks the form and the 32-bit range, not whether the window takes the id:
    // 4294967295 passes here although no request carries it. 0X2710 is 2*4096 + 7*256 + 16 =
    // 10000.
    const struct {
        const char* text;
        bool ok;
        uint32_t id;
    } cases[] = {
        {"16", true, 16},
        {"0x10", true, 16},
        {"0X2710", true, 10000},
        {"10001", true, 10001},
        {"4294967295", true, 0xFFFFFFFFu},
        {"4294967296", false, 0},
        {"-16", false, 0},
        {"+16", false, 0},
        {"", false, 0},
        {"16 ", false, 0},
        {"0x", false, 0},
        {"sixteen", false, 0},
        {"1e4", false, 0},
    };
    for (const auto& c : cases) {
        // 7 is not the value of any accepted case, so finding it again proves that a refused text
        // left the target alone.
        uint32_t id = 7;
        EXPECT_EQ(ParseWindowCommandId(c.text, &id), c.ok) << c.text;
        EXPECT_EQ(id, c.ok ? c.id : 7u) << c.text;
    }
    uint32_t id = 7;
    // The explicit length keeps the NUL inside the string. A parser working on c_str() would stop
    // there and accept 16.
    EXPECT_FALSE(ParseWindowCommandId(std::string("16\0", 3), &id));
}

TEST(WindowReplyLine, IsAlwaysOneBoundedLine) {
    EXPECT_EQ(FormatWindowReply(true, ""), "ok\n");
    EXPECT_EQ(FormatWindowReply(true, "MORVANE_CLASS"), "ok MORVANE_CLASS\n");
    // Each control byte, DEL included, becomes one blank: the newline gives one, the CR and tab
    // side by side give two, and the DEL gives the one before the final line end.
    EXPECT_EQ(FormatWindowReply(false, "two\nlines\r\tand\x7f"), "error two lines  and \n");

    // A long UTF-8 text is cut before a character, never inside one.
    std::string longText;
    // Each round adds three characters of three bytes, nine bytes in all, until the text is at
    // least three times the limit for a whole line.
    while (longText.size() < 3 * WINDOW_REPLY_MAX) {
        longText += "已更新";
    }
    std::string line = FormatWindowReply(true, longText);
    ASSERT_LE(line.size(), static_cast<size_t>(WINDOW_REPLY_MAX));
    // The first newline is also the last byte, so cutting the text must still leave room for the
    // line end.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    bool ok = false;
    std::string text;
    ASSERT_TRUE(ParseWindowReply(line, &ok, &text));
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.size() % 3, 0u) << "whole three-byte characters only";
    // The shortened text must be a plain prefix of the original, with no mark added for the cut.
    EXPECT_EQ(longText.compare(0, text.size(), text), 0);

    struct Case {
        const char* line;
        bool valid;
        bool ok;
        const char* text;
    };
    // The status word has to end at a blank or at the end of the line, which is why "okay" is
    // refused. The line end itself is optional for this parser; the client is stricter and wants
    // it.
    const Case cases[] = {
        {"ok about box shown\n", true, true, "about box shown"},
        {"ok\n", true, true, ""},
        {"error unknown request", true, false, "unknown request"},
        {"error\n", true, false, ""},
        {"okay\n", false, false, ""},
        {"OK fine\n", false, false, ""},
        {"\n", false, false, ""},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a parser that leaves the flag unset
        // fails the case.
        bool replyOk = !c.ok;
        std::string replyText = "x";
        ASSERT_EQ(ParseWindowReply(c.line, &replyOk, &replyText), c.valid) << c.line;
        if (c.valid) {
            EXPECT_EQ(replyOk, c.ok) << c.line;
            EXPECT_EQ(replyText, c.text) << c.line;
        }
    }
}

TEST(ToolClasses, KeepTheirSearchOrder) {
    // A lower rank comes first and -1 means the name is not a tool class. The comparison is
    // case-sensitive, and this tool's own class holds rank 0.
    EXPECT_EQ(ToolClassRank("MORVANE_CLASS"), 0);
    EXPECT_EQ(ToolClassRank("TESSALIN_CLASS"), 1);
    EXPECT_EQ(ToolClassRank("QUENDRIS_CLASS"), 2);
    EXPECT_EQ(ToolClassRank("morvane_class"), -1);
    EXPECT_EQ(ToolClassRank(""), -1);
    EXPECT_STREQ(THIS_TOOL_CLASS, "MORVANE_CLASS");
}

TEST(InstanceFolder, IsTheRuntimeFolderOnlyWhenItIsPrivate) {
    TempDir dir;
    std::string privateDir = dir.file("run");
    std::string openDir = dir.file("open");
    std::string link = dir.file("link");
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(privateDir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(openDir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(openDir.c_str(), 0755), 0); // whatever the umask
    ASSERT_EQ(symlink(privateDir.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // Moves the fallback folder into the test's own directory, so the run does not touch the real
    // temporary folder.
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    // The effective user id is part of the name, so each user gets a separate fallback folder.
    std::string fallback = tmp + "/morvane-" + std::to_string(geteuid()) + "/";

    struct Case {
        const char* runtime; // XDG_RUNTIME_DIR, null: unset
        std::string expected;
    };
    // Any number of trailing slashes must not reach the result: two are given here and one is
    // expected back.
    const std::string privateSlash = privateDir + "//";
    const std::string relative = "run";
    const Case cases[] = {
        {privateDir.c_str(), privateDir + "/"},
        {privateSlash.c_str(), privateDir + "/"},
        {nullptr, fallback},
        {"", fallback},
        {openDir.c_str(), fallback},  // others may enter
        {link.c_str(), fallback},     // a link, even to a good folder
        {relative.c_str(), fallback}, // not absolute
        {dir.file("none").c_str(), fallback},
    };
    for (const Case& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(InstanceFolder(), c.expected) << (c.runtime ? c.runtime : "(unset)");
    }
    // The test made only the parent of this folder, so InstanceFolder must have created it, and
    // with access for the owner alone.
    struct stat st;
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(InstanceSocketPath(privateDir + "/"), privateDir + "/KV_APP_ONE_HANDLE.sock");
    EXPECT_EQ(InstanceLockPath(privateDir + "/"), privateDir + "/KV_APP_ONE_HANDLE.lock");
    // 102 bytes of folder plus the 22 of "KV_APP_ONE_HANDLE.sock" make 124, more than the 108 that
    // sun_path holds on Linux. The answer is an empty path, not a shortened one that would name a
    // different file.
    EXPECT_EQ(InstanceSocketPath("/" + std::string(100, 'd') + "/"), "") << "beyond sun_path";
    EXPECT_EQ(InstanceSocketPath(""), "");
    EXPECT_EQ(InstanceLockPath(""), "");
}

TEST(InstanceClaim, OneHolderAtATimeAndTheSocketGoesWithIt) {
    TempDir dir;
    std::string folder = dir.path() + "/";
    std::string socketPath = InstanceSocketPath(folder);
    std::string error;
    {
        InstanceClaim first;
        ASSERT_EQ(first.Claim(folder, &error), INSTANCE_CLAIMED) << error;
        EXPECT_TRUE(first.held());
        EXPECT_EQ(first.socketPath(), socketPath);
        struct stat st;
        ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // Access for the owner alone, so the mode of the socket itself keeps other users out, not
        // just that of the folder.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        InstanceClaim second;
        // The claim must also exclude a second one in the same process. Classic fcntl record locks
        // would not do that, as they belong to the process and not to the descriptor.
        EXPECT_EQ(second.Claim(folder, &error), INSTANCE_TAKEN);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.TakeListenSocket(), -1);
    }
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0) << "the socket is removed with the claim";
    InstanceClaim next;
    EXPECT_EQ(next.Claim(folder, &error), INSTANCE_CLAIMED) << error;
}

TEST(InstanceClaim, AStaleSocketDoesNotBlockTheNextStart) {
    TempDir dir;
    std::string folder = dir.path() + "/";
    std::string socketPath = InstanceSocketPath(folder);
    LeaveStaleSocket(socketPath);
    std::string reply;
    // The file exists but nobody listens on it, and that has to read as "no window", not as a
    // failed exchange.
    EXPECT_EQ(SendWindowRequest(socketPath, {WINDOW_REQUEST_RAISE, 0}, 2000, &reply),
              WINDOW_SEND_NO_WINDOW);

    InstanceClaim claim;
    std::string error;
    ASSERT_EQ(claim.Claim(folder, &error), INSTANCE_CLAIMED) << error;
    // The descriptor now belongs to the caller, which closes it at the end of the test. The claim
    // itself stays held, so the socket file remains for the client to connect to.
    int listenFd = claim.TakeListenSocket();
    ASSERT_GE(listenFd, 0);
    // No handshake with the child is needed: the socket already listens, so the kernel queues a
    // client that connects before accept is reached.
    pid_t server = ServeInChild(listenFd, [](int fd) {
        int conn = accept(fd, nullptr, nullptr);
        char buf[64];
        // The request is read before the connection closes, because on Linux closing a Unix socket
        // with unread data resets the peer, which could then lose the answer.
        [[maybe_unused]] ssize_t n = read(conn, buf, sizeof buf);
        const char answer[] = "ok MORVANE_CLASS\n";
        [[maybe_unused]] ssize_t w = write(conn, answer, sizeof answer - 1);
        close(conn);
    });
    EXPECT_EQ(SendWindowRequest(socketPath, {WINDOW_REQUEST_RAISE, 0}, 10000, &reply),
              WINDOW_SEND_OK);
    EXPECT_EQ(reply, "MORVANE_CLASS");
    EXPECT_EQ(WaitChild(server), 0);
    close(listenFd);
}

TEST(InstanceClaim, CannotBeHadWithoutAUsableFolder) {
    TempDir dir;
    std::string error;
    InstanceClaim noFolder;
    EXPECT_EQ(noFolder.Claim("", &error), INSTANCE_UNAVAILABLE);
    EXPECT_FALSE(error.empty());
    InstanceClaim missing;
    error.clear();
    EXPECT_EQ(missing.Claim(dir.file("none") + "/", &error), INSTANCE_UNAVAILABLE);
    // The message must name the lock file, so a bare "failed" is not enough.
    EXPECT_NE(error.find("KV_APP_ONE_HANDLE.lock"), std::string::npos) << error;
}

// Several copies started at the same moment: exactly one claims the instance.
TEST(InstanceClaim, CopiesStartedTogetherLeaveExactlyOneRunning) {
    TempDir dir;
    std::string folder = dir.path() + "/";
    constexpr int kCopies = 6;
    // Closing the parent's end of `start` lets all copies go at once, `results` carries one byte
    // from each copy, and `release` keeps them alive until the parent has counted.
    int start[2], results[2], release[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> copies;
    for (int i = 0; i < kCopies; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            // A pipe reports its end only when every write end is closed. A copy that kept its
            // inherited ends of `start` and `release` would block itself and the others in read.
            close(start[1]);
            close(release[1]);
            char c;
            [[maybe_unused]] ssize_t n =
                read(start[0], &c, 1); // ends when the parent opens the gate
            InstanceClaim claim;
            std::string error;
            // The result code travels as one digit character. Writes of a single byte from several
            // processes do not mix in a pipe, so the parent can simply count characters.
            char result = static_cast<char>('0' + claim.Claim(folder, &error));
            [[maybe_unused]] ssize_t w = write(results[1], &result, 1);
            n = read(release[0], &c, 1); // hold the claim until every copy has tried
            _exit(0);
        }
        copies.push_back(pid);
    }
    close(start[0]);
    close(release[0]);
    // Without this the parent would itself hold a write end, and the loop below could not see the
    // end of the pipe even after all copies had gone.
    close(results[1]);
    close(start[1]); // the gate: every copy claims now
    std::string got;
    char c;
    while (got.size() < kCopies && read(results[0], &c, 1) == 1) {
        got += c;
    }
    // Must come before the waiting: the copies block on this pipe while holding their claims, so
    // waiting first would deadlock.
    close(release[1]);
    for (pid_t pid : copies) {
        EXPECT_EQ(WaitChild(pid), 0);
    }
    close(results[0]);
    // Checked only after the children are reaped and the pipes closed, since a failed ASSERT
    // leaves the test at once.
    ASSERT_EQ(got.size(), static_cast<size_t>(kCopies));
    EXPECT_EQ(std::count(got.begin(), got.end(), '0' + INSTANCE_CLAIMED), 1) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), '0' + INSTANCE_TAKEN), kCopies - 1) << got;
}

// The client against listeners that do not behave: no answer, a malformed one,
// an overlong one, and a listener of another user.
TEST(WindowSocketClient, GivesUpOnBadListeners) {
    TempDir dir;
    std::string folder = dir.path() + "/";
    InstanceClaim claim;
    std::string error;
    ASSERT_EQ(claim.Claim(folder, &error), INSTANCE_CLAIMED) << error;
    int listenFd = claim.TakeListenSocket();
    // Not empty on purpose: the failed request below must clear it, so no text from an earlier
    // call is taken for an answer.
    std::string reply = "x";

    // Accepted by the queue, never answered.
    EXPECT_EQ(SendWindowRequest(claim.socketPath(), {WINDOW_REQUEST_RAISE, 0}, 300, &reply),
              WINDOW_SEND_FAILED);
    EXPECT_EQ(reply, "");
    // The connection the client gave up is still queued. Left there, it would be accepted by the
    // first child below in place of the new request.
    int pending = accept(listenFd, nullptr, nullptr);
    close(pending);

    struct Case {
        std::string answer;
        int32_t result;
        const char* text;
    };
    // An answer cut off before its line end is a failure, although ParseWindowReply alone would
    // accept the text. A well-formed error line counts as refused instead, and its text still
    // reaches the caller.
    const Case cases[] = {
        {"hello\n", WINDOW_SEND_FAILED, ""},
        {"ok without a line end", WINDOW_SEND_FAILED, ""},
        {"ok " + std::string(2 * WINDOW_REPLY_MAX, 'a') + "\n", WINDOW_SEND_FAILED, ""},
        {"error unknown request\n", WINDOW_SEND_REFUSED, "unknown request"},
        {"ok saved\n", WINDOW_SEND_OK, "saved"},
    };
    for (const Case& c : cases) {
        pid_t server = ServeInChild(listenFd, [&c](int fd) {
            int conn = accept(fd, nullptr, nullptr);
            char buf[64];
            [[maybe_unused]] ssize_t n = read(conn, buf, sizeof buf);
            [[maybe_unused]] ssize_t w = write(conn, c.answer.data(), c.answer.size());
            close(conn);
        });
        EXPECT_EQ(SendWindowRequest(claim.socketPath(), {WINDOW_REQUEST_CMD, 10000}, 10000, &reply),
                  c.result)
            << c.answer;
        EXPECT_EQ(reply, c.text) << c.answer;
        // Reaping the child before the next round leaves a single process at a time accepting on
        // the shared socket.
        EXPECT_EQ(WaitChild(server), 0);
    }
    // No child is serving at this point. FormatWindowRequest gives an empty string for sys 17, so
    // there is no line to send.
    EXPECT_EQ(SendWindowRequest(claim.socketPath(), {WINDOW_REQUEST_SYS, 17}, 1000, &reply),
              WINDOW_SEND_FAILED)
        << "a request the window does not take is not sent";
    close(listenFd);
}

TEST(WindowSocketClient, SendsNothingToAnotherUsersListener) {
    // Changing to another user id needs privileges, so an ordinary run skips the test instead of
    // failing it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    TempDir dir;
    // The child creates its socket file here after giving up root, so the directory must be
    // writable for others.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::string path = dir.file("other.sock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        // The group goes first: once the user id is changed, the process may no longer change its
        // group. The exit codes 2, 3 and 4 tell apart a failed change of user, a failed listen and
        // data that did arrive.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(2);
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
            _exit(3);
        }
        // Sent only after listen has succeeded, so the parent cannot connect too early and mistake
        // a missing listener for the result under test.
        [[maybe_unused]] ssize_t w = write(ready[1], "r", 1);
        // The client has to connect and then hang up: read gives 0 on a close without data, which
        // is the one way to exit code 0. Without a connection this accept would wait on, and the
        // parent with it.
        int conn = accept(fd, nullptr, nullptr);
        char buf[64];
        // Whatever arrives is an error: the client must send nothing.
        _exit(read(conn, buf, sizeof buf) == 0 ? 0 : 4);
    }
    // With the parent's write end closed, a child that exits early makes the read below return 0
    // and fail the ASSERT instead of blocking it.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::string reply;
    // Root is not held back by the permissions of the socket file, so the refusal has to come from
    // the client's own look at whose listener it is.
    EXPECT_EQ(SendWindowRequest(path, {WINDOW_REQUEST_RAISE, 0}, 5000, &reply),
              WINDOW_SEND_NOT_OURS);
    EXPECT_EQ(WaitChild(other), 0);
}

} // namespace
