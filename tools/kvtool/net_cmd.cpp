// kvtool check: the network version check of this build's brand.
// kvtool serve: a small HTTP server for a folder, on loopback, for demos and
// manual tests (a version file and packages).
#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/input_limits.h"
#include "core/text_codec.h"
#include "net/brand_table.h"
#include "net/download_failure_text.h"
#include "session/update_session.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"
#include "tools/kvtool/ui_loop.h"

namespace {

// Ends the command: the message goes to stderr, and the thrown CLI::RuntimeError unwinds through
// the parser to main, which returns `code` unchanged as the program's exit code. Because it throws
// instead of calling exit, the destructors of the callers' locals still run, the CommandSession of
// CheckCommand among them. Callers rely on it not returning and go on without a further test.
[[noreturn]] void Fail(int code, const std::string& text) {
    std::fprintf(stderr, "kvtool: %s\n", text.c_str());
    throw CLI::RuntimeError(code);
}

// Takes off trailing CR and LF characters so that a status line can close a one-line error
// message: "abc\r\n" becomes "abc", and a text of line ends alone becomes empty.
std::string WithoutNewline(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// What CheckCommand learned from the session. `code` and `detail` mean something only once
// `finished` is true; after a time-out they keep their zeros and `parsed` stays false, so the
// check counts as failed.
struct CheckOutcome {
    bool finished = false;
    uint32_t code = 0;
    intptr_t detail = 0;
    bool parsed = false;
};

std::string CheckFailureText(const CheckOutcome& outcome, unsigned timeoutSeconds) {
    // Has to come first: after a time-out `code` still holds its default, and testing it would
    // report a result that never came.
    if (!outcome.finished) {
        return "the version file did not arrive within the " + std::to_string(timeoutSeconds) +
               " s of --timeout";
    }
    // CheckCommand asks for this text only when parsing failed, so a good download result here
    // means that the file came but was not understood.
    if (outcome.code == DOWNLOAD_RESULT_OK) {
        return "the version file could not be read";
    }
    return DownloadFailureText(outcome.code, outcome.detail, DOWNLOAD_KIND_VERSION_FILE);
}

// A parsed version file that gives nothing to update to: a simple file with
// no version above 0 and no package URL, or a list without a record.
bool NamesNothing(const CVersionCheck& check) {
    if (check.m_netVersionIsList) {
        return check.m_versionList.empty();
    }
    return check.m_netVersion <= 0 &&
           check.m_packageUrl.find_first_not_of(" \t") == std::string::npos;
}

// Reports successes and failures alike. CheckCommand calls it before it decides on the exit code,
// so a reader of --json gets an object with "ok" false even when the command then fails.
void PrintCheck(const CVersionCheck& check, const std::string& status, const CheckOutcome& outcome,
                bool json) {
    const bool ok = outcome.parsed;
    if (json) {
        nlohmann::json out;
        out["brand"] = BRAND_LABEL;
        out["versionFileUrl"] = check.m_versionFileUrl;
        out["ok"] = ok;
        out["status"] = status;
        // Left out after a time-out, so that the zeros of CheckOutcome are not taken for a
        // download result.
        if (outcome.finished) {
            out["result"] = outcome.code;
            out["detail"] = outcome.detail;
        }
        if (ok) {
            out["isList"] = check.m_netVersionIsList != 0;
            if (check.m_netVersionIsList) {
                nlohmann::json records = nlohmann::json::array();
                for (const _LuanguageInfo& record : check.m_versionList) {
                    // The fields are held in GBK. They must be converted before they enter the
                    // JSON, because dump() throws on text that is not valid UTF-8.
                    records.push_back({{"first", GbkToUtf8(record.first)},
                                       {"second", GbkToUtf8(record.second)},
                                       {"third", GbkToUtf8(record.third)}});
                }
                out["records"] = records;
            } else {
                out["netVersion"] = check.m_netVersion;
                out["packageUrl"] = GbkToUtf8(check.m_packageUrl);
            }
        }
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    std::printf("version file: %s\n", check.m_versionFileUrl.c_str());
    std::printf("status: %s\n", status.c_str());
    if (!ok) {
        return;
    }
    if (check.m_netVersionIsList) {
        std::printf("list records: %zu\n", check.m_versionList.size());
        for (const _LuanguageInfo& record : check.m_versionList) {
            std::printf("  %s | %s | %s\n", GbkToUtf8(record.first).c_str(),
                        GbkToUtf8(record.second).c_str(), GbkToUtf8(record.third).c_str());
        }
    } else {
        std::printf("network version: %d\n", check.m_netVersion);
        std::printf("package URL: %s\n", GbkToUtf8(check.m_packageUrl).c_str());
    }
}

// The session's version check, without a device; the main thread waits on its
// end or the time-out.
void CheckCommand(bool json, unsigned timeoutSeconds) {
    SessionOptions options;
    options.checkVersionOnConnect = 0;
    options.watchDevices = 0;
    options.followDevices = 0;
    CommandSession run(options);
    UpdateSession& session = run.session;
    const bool started = session.StartVersionCheck();
    const CVersionCheck& check = session.VersionCheck();
    // Tested before `started`, so that a brand without a version file gets its own message and not
    // the general one with an empty URL in it.
    if (check.m_versionFileUrl.empty()) {
        Fail(KVTOOL_FAILED, std::string("the brand \"") + BRAND_LABEL + "\" has no version file");
    }
    if (!started) {
        Fail(KVTOOL_FAILED, "cannot fetch " + check.m_versionFileUrl + ": " +
                                WithoutNewline(session.View().statusLine));
    }
    // Taken after the check has started, so the time spent on setting up the session does not
    // count against --timeout.
    const auto deadline = UiLoop::Clock::now() + std::chrono::seconds(timeoutSeconds);
    CheckOutcome outcome;
    outcome.finished =
        run.loop.RunUntil([&] { return !session.State().versionCheckRunning; }, deadline);
    if (outcome.finished) {
        outcome.code = session.LastCheckCode();
        outcome.detail = session.LastCheckDetail();
        outcome.parsed = session.LastCheckParsed();
    } else {
        session.AbortDownload(); // Close stops the transfer; its end is not needed
    }
    PrintCheck(check, session.View().statusLine, outcome, json);
    // Flushed before Fail writes to stderr, which keeps the report ahead of the error message when
    // both streams go to the same file or pipe.
    std::fflush(stdout);
    if (!outcome.parsed) {
        // The file did not come (the network's code), or came and cannot be read.
        const bool fetched = outcome.finished && outcome.code == DOWNLOAD_RESULT_OK;
        // A time-out leaves `fetched` false and so ends with the network code as well.
        Fail(fetched ? KVTOOL_FAILED : KVTOOL_NETWORK, CheckFailureText(outcome, timeoutSeconds));
    }
    if (NamesNothing(check)) {
        Fail(KVTOOL_FAILED, "the version file names no version and no package");
    }
}

// ---- serve ------------------------------------------------------------------

const char* ContentTypeOf(const std::string& path) {
    // The extension is compared in lower case, so "DATA.ZIP" is sent as application/zip. A path
    // without a dot gives an empty extension and falls through to the general binary type.
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == "txt") {
        return "text/plain";
    }
    if (ext == "zip") {
        return "application/zip";
    }
    return "application/octet-stream";
}

// The real path of the regular file that `requestPath` names inside `root`
// (a real path itself), or "" when it names nothing there: ".." segments,
// links that lead outside the folder and anything but regular files are refused.
std::string ResolveInside(const std::string& root, const std::string& requestPath) {
    // A NUL must be refused here: realpath takes a C string and would stop at it, and so look up a
    // shorter name than the one checked below.
    if (requestPath.empty() || requestPath[0] != '/' ||
        requestPath.find('\0') != std::string::npos) {
        return "";
    }
    size_t start = 1;
    while (start <= requestPath.size()) {
        size_t end = requestPath.find('/', start);
        if (end == std::string::npos) {
            end = requestPath.size();
        }
        // Compares whole segments. "/a/../b" is refused at its second segment, while "/a..b"
        // passes, because its one segment is "a..b".
        if (requestPath.compare(start, end - start, "..") == 0 && end - start == 2) {
            return "";
        }
        start = end + 1;
    }
    std::string joined = root + requestPath;
    char resolved[PATH_MAX];
    // Fails for a name that does not exist. For the others it follows the links, so the comparison
    // below sees where the file really lies.
    if (realpath(joined.c_str(), resolved) == nullptr) {
        return "";
    }
    std::string real = resolved;
    // The slash belongs to the prefix: with the root "/srv/data", a link to "/srv/data-old/x"
    // would pass a comparison without it.
    if (real.compare(0, root.size() + 1, root + "/") != 0) {
        return "";
    }
    struct stat st;
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    return real;
}

// Answers one request. Once the file is open, the descriptor belongs to the response: the provider
// reads from it after this function has returned, and the last lambda closes it. The failure
// branch has to close it itself, because no provider is set there.
void ServeFile(const std::string& root, const httplib::Request& req, httplib::Response& res) {
    std::string path = ResolveInside(root, req.path);
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    res.set_content_provider(
        static_cast<size_t>(st.st_size), ContentTypeOf(path),
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            // Sends at most 64 KiB a call, and the server calls again for the rest: a file of
            // 150000 bytes goes out as 65536, 65536 and 18928. pread takes its position from
            // `offset`, so no file position has to be kept. A read error, or a file that has
            // become shorter, returns false and breaks off the transfer.
            char buffer[64 * 1024];
            size_t want = std::min(length, sizeof buffer);
            ssize_t n = pread(fd, buffer, want, static_cast<off_t>(offset));
            if (n <= 0) {
                return false;
            }
            return sink.write(buffer, static_cast<size_t>(n));
        },
        [fd](bool) { close(fd); });
}

void ServeCommand(const std::string& dir, int port, const std::string& bindAddress) {
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(dir.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        Fail(KVTOOL_USAGE, "not a folder: " + dir);
    }
    // Has to be the resolved path, since ResolveInside compares it with resolved paths. The
    // request handler holds a reference to it, which stays valid because the listener is joined
    // before this function returns.
    const std::string root = resolved;
    if (port < 0 || port > 65535) {
        Fail(KVTOOL_USAGE, "bad port: " + std::to_string(port));
    }

    httplib::Server server;
    server.Get(".*", [&root](const httplib::Request& req, httplib::Response& res) {
        ServeFile(root, req, res);
    });
    // The request log goes to stderr, so stdout carries just the line with the address.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(bindAddress);
    } else if (!server.bind_to_port(bindAddress, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        Fail(KVTOOL_FAILED, "cannot listen on " + bindAddress + ":" + std::to_string(port));
    }

    // The server thread inherits the blocked signals; this thread takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The listener's own wake-up signal. It must be blocked before that thread starts, since its
    // default action would end the process.
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::atomic<bool> stopping{false};
    std::thread listener([&server, &stopping] {
        server.listen_after_bind();
        if (!stopping.load()) {
            kill(getpid(), SIGUSR1); // the server ended on its own: wake the wait below
        }
    });
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    std::string host =
        bindAddress.find(':') != std::string::npos ? "[" + bindAddress + "]" : bindAddress;
    // Shows `bound` and not `port`, as with --port 0 this line is where the user learns the port.
    // The flush lets a script that reads through a pipe see it at once.
    std::printf("serving %s at http://%s:%d/\n", root.c_str(), host.c_str(), bound);
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    // stop() only reaches a running accept loop; a signal may come before it runs.
    for (int i = 0; i < 400 && received != SIGUSR1 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Set before stop(), so that the listener sees an intended end and does not raise SIGUSR1.
    stopping.store(true);
    server.stop();
    listener.join();
    // The signals stay blocked: the command ends here and the program with it.
}

} // namespace

void AddNetCommands(CLI::App& app) {
    auto* check = app.add_subcommand(
        "check", std::string("ask the version server for the newest data of the brand \"") +
                     BRAND_LABEL + "\"");
    // The options are static because the parser writes to them, and the callback reads them, after
    // this function has returned.
    static bool json = false;
    static unsigned timeout = 120;
    check->add_flag("--json", json, "print the result as JSON");
    check->add_option("--timeout", timeout, "seconds to wait for the version file")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    check->callback([] { CheckCommand(json, timeout); });

    auto* serve = app.add_subcommand("serve", "serve the files of a folder over HTTP (loopback)");
    static std::string dir;
    static int port = 0;
    static std::string bindAddress = "127.0.0.1";
    serve->add_option("DIR", dir, "folder to serve")->required();
    serve->add_option("--port", port, "port (0: any free port)")->capture_default_str();
    serve->add_option("--bind", bindAddress, "address to listen on")->capture_default_str();
    serve->callback([] { ServeCommand(dir, port, bindAddress); });
}
