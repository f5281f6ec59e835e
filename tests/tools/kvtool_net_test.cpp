// kvtool check and kvtool serve, run as programs.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/net/loopback_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// kvtool with the given arguments and environment.
class Kvtool : public ChildProcess {
public:
    Kvtool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
           const std::string& errFile = "")
        : ChildProcess(KVTOOL_PATH, args, extraEnv, errFile) {}
};

TEST(KvtoolCheck, PrintsVersionAndPackageAsJson) {
    TempDir tmp;
    LoopbackServer http;
    const std::string packageUrl = http.Url("/pkg/update.zip");
    http.server().Get("/UserFiles/File/corvella.txt",
                      [packageUrl](const httplib::Request&, httplib::Response& res) {
                          res.set_content("20240401\r\n" + packageUrl + "\r\n", "text/plain");
                      });
    http.Start();
    Kvtool tool({"check", "--json"},
                {"KV_VERSION_HOST=" + http.HostPort(), "TMPDIR=" + tmp.path()});
    // Exceptions are off: output that is not JSON gives a discarded value, which the is_object
    // check reports after the exit code has been checked. The output is read to its end before
    // Wait.
    nlohmann::json out = nlohmann::json::parse(tool.ReadAll(), nullptr, false);
    EXPECT_EQ(tool.Wait(), 0);
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["isList"], false);
    EXPECT_EQ(out["netVersion"], 20240401);
    EXPECT_EQ(out["packageUrl"], packageUrl);
    EXPECT_EQ(out["status"], "网络版本号：20240401");
    EXPECT_EQ(out["versionFileUrl"], http.Url("/UserFiles/File/corvella.txt"));
}

// A version file that does not come ends with the network's code and says
// why: an error status (401 and 407 too: no credentials are sent), a server
// that sends a few bytes a second (the stall rule and the time bound,
// shortened here), and --timeout.
TEST(KvtoolCheck, AFileThatDoesNotComeEndsWithTheNetworksCode) {
    struct Case {
        const char* name;
        int status; // 0: two bytes a second
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* error;
    };
    // The trickling cases send two bytes a second. The stall rule wants 1024 bytes in its window,
    // so it fires after 2 s. For the time bound the wanted amount is lowered to 1 byte, which two
    // bytes a second satisfy, so that only the 2 s limit can end the download.
    const Case cases[] = {
        {"404", 404, {}, {}, "the server answered with HTTP status 404"},
        {"401", 401, {}, {}, "the server answered with HTTP status 401"},
        {"407", 407, {}, {}, "the server answered with HTTP status 407"},
        {"stall rule",
         0,
         {},
         {"KV_DOWNLOAD_STALL_SECONDS=2"},
         "the server sent fewer than 1024 bytes in 2 s"},
        {"time bound",
         0,
         {},
         {"KV_VERSION_FILE_TIME_LIMIT=2", "KV_DOWNLOAD_STALL_BYTES=1"},
         "the version file did not arrive within 2 s"},
        {"--timeout", 0, {"--timeout", "2"}, {}, "did not arrive within the 2 s of --timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        LoopbackServer http;
        if (c.status != 0) {
            const int status = c.status;
            http.server().Get("/UserFiles/File/corvella.txt", [status](const httplib::Request&,
                                                                       httplib::Response& res) {
                res.status = status;
                // The error answers carry a well-formed version file, so a tool that overlooked
                // the status would succeed and fail this test.
                res.set_content("20240401\r\nhttp://dl.test/p.zip\r\n", "text/plain");
            });
        } else {
            // 4096 bytes at two per 1000 ms would take 2048 s, so the transfer cannot finish by
            // itself within the test.
            ServeTrickling(http, "/UserFiles/File/corvella.txt", std::string(4096, '1'), 2, 1000);
        }
        http.Start();
        std::vector<std::string> env = c.env;
        env.push_back("KV_VERSION_HOST=" + http.HostPort());
        env.push_back("TMPDIR=" + tmp.path());
        std::vector<std::string> args = {"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto started = std::chrono::steady_clock::now();
        Kvtool tool(args, env, tmp.file("stderr.txt"));
        std::string out = tool.ReadAll();
        EXPECT_EQ(tool.Wait(), 5);
        // Room for the 2 s limit plus starting the program. A run that fell back on longer default
        // limits would go past it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
        if (c.args.empty()) { // --timeout gives up on the check before it ends
            EXPECT_NE(out.find("获取版本失败！请使用本地文件更新！"), std::string::npos) << out;
        }
        EXPECT_NE(tool.err.find(c.error), std::string::npos) << tool.err;
    }
}

// A version file that was read but names nothing to update to, or one too
// large to be taken: a failure with one line on the error stream.
TEST(KvtoolCheck, VersionFileThatNamesNothingFails) {
    struct Case {
        const char* name;
        std::string content;
        const char* error;
    };
    // The first three arrive whole but yield nothing usable: no number at all, no content, and a
    // zero version beside a package line of blanks. The last is 2 MiB, twice the limit, so it is
    // cut off while arriving and codeOf expects 5 for it instead of 1.
    const Case cases[] = {
        {"HTML page", "<html>\n<body>moved</body>\n</html>\n",
         "kvtool: the version file names no version and no package\n"},
        {"empty file", "", "kvtool: the version file names no version and no package\n"},
        {"version 0, blank package", "0\r\n   \r\n",
         "kvtool: the version file names no version and no package\n"},
        {"larger than 1 MiB", std::string(2 * 1024 * 1024, '1'),
         "kvtool: the version file is larger than the 1024 KiB a version file may have\n"},
    };
    // What did not come whole fails as the network's; what came, as the file's.
    auto codeOf = [](const Case& c) { return c.content.size() > 1024 * 1024 ? 5 : 1; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        LoopbackServer http;
        const std::string content = c.content;
        http.server().Get("/UserFiles/File/corvella.txt",
                          [content](const httplib::Request&, httplib::Response& res) {
                              res.set_content(content, "text/plain");
                          });
        http.Start();
        Kvtool tool({"check"}, {"KV_VERSION_HOST=" + http.HostPort(), "TMPDIR=" + tmp.path()},
                    tmp.file("stderr.txt"));
        // The text is not checked here, but the output is still read to its end before waiting for
        // the exit.
        tool.ReadAll();
        EXPECT_EQ(tool.Wait(), codeOf(c));
        // Compares the whole error stream, so one extra line or a changed word fails.
        EXPECT_EQ(tool.err, c.error);
    }
}

TEST(KvtoolServe, ServesTheFolderAndNothingOutsideIt) {
    TempDir tmp;
    namespace fs = std::filesystem;
    const std::string site = tmp.file("site");
    fs::create_directories(site + "/UserFiles/File");
    ASSERT_TRUE(WriteWholeFile(site + "/UserFiles/File/corvella.txt", "20240401\r\n"));
    ASSERT_TRUE(WriteWholeFile(tmp.file("secret.txt"), "secret"));
    // The secret lies beside the served folder, not in it. One link leads straight to the file,
    // the other to the parent folder, so both a linked file and a path through a linked folder are
    // tried.
    fs::create_symlink(tmp.file("secret.txt"), site + "/link.txt");
    fs::create_symlink(tmp.path(), site + "/up");

    // Port 0 lets the system pick a free port, so runs side by side do not collide. The tool's
    // first line tells which one it got, and reading it also waits until the tool has announced
    // itself.
    Kvtool tool({"serve", site, "--port", "0"}, {});
    std::string line = tool.ReadLine();
    auto at = line.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    // stoi stops at the first character that is not a digit, so text after the port does no harm:
    // "40123/" gives 40123.
    int port = std::stoi(line.substr(at + std::strlen("http://127.0.0.1:")));

    httplib::Client client("127.0.0.1", port);
    auto ok = client.Get("/UserFiles/File/corvella.txt");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "20240401\r\n");
    // Covers links, parent steps both plain and percent-encoded, a folder without a file name, and
    // a name that does not exist. All get the same 404, so the answer does not tell a forbidden
    // path from an absent one.
    for (const char* path : {"/link.txt", "/up/secret.txt", "/../secret.txt", "/%2e%2e/secret.txt",
                             "/UserFiles/", "/missing.txt"}) {
        auto res = client.Get(path);
        // A request that got no answer has no response to look at, so the loop must stop here
        // before using it.
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        // Some of the paths contain the word themselves, so the error page may not repeat the path
        // either.
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    }
    // SIGTERM is the normal way to end the server, so it has to exit with 0 and not die from the
    // signal.
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
}

TEST(KvtoolServe, RefusesAMissingFolder) {
    TempDir tmp;
    Kvtool tool({"serve", tmp.file("absent")}, {});
    EXPECT_EQ(tool.Wait(), 2);
}

} // namespace
