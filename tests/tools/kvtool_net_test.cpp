// kvtool check and kvtool serve, run as programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/net/loopback_server.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

// A kvtool process with its standard output on a pipe.
class Kvtool {
public:
    Kvtool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> argStrings = {KVTOOL_PATH};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStrings) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> envStrings = extraEnv;
        for (char** e = environ; *e != nullptr; ++e) {
            envStrings.emplace_back(*e); // earlier entries win for getenv
        }
        std::vector<char*> envp;
        for (std::string& e : envStrings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid_, KVTOOL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Kvtool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) {
            close(out_);
        }
    }

    // Output up to the first newline, or all of it at the end; bounded wait.
    std::string ReadLine() { return Read(true); }
    std::string ReadAll() { return Read(false); }

    void Signal(int sig) { kill(pid_, sig); }

    // Exit code, or -1 when it ended otherwise.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string Read(bool oneLine) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c;
            if (read(out_, &c, 1) != 1) {
                break;
            }
            text.push_back(c);
            if (oneLine && c == '\n') {
                break;
            }
        }
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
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

TEST(KvtoolCheck, ServerErrorEndsWithFailure) {
    TempDir tmp;
    LoopbackServer http;
    http.Start(); // no route: 404
    Kvtool tool({"check"}, {"KV_VERSION_HOST=" + http.HostPort(), "TMPDIR=" + tmp.path()});
    std::string out = tool.ReadAll();
    EXPECT_EQ(tool.Wait(), 1);
    EXPECT_NE(out.find("获取版本失败！请使用本地文件更新！"), std::string::npos) << out;
}

TEST(KvtoolServe, ServesTheFolderAndNothingOutsideIt) {
    TempDir tmp;
    namespace fs = std::filesystem;
    const std::string site = tmp.file("site");
    fs::create_directories(site + "/UserFiles/File");
    ASSERT_TRUE(WriteWholeFile(site + "/UserFiles/File/corvella.txt", "20240401\r\n"));
    ASSERT_TRUE(WriteWholeFile(tmp.file("secret.txt"), "secret"));
    fs::create_symlink(tmp.file("secret.txt"), site + "/link.txt");
    fs::create_symlink(tmp.path(), site + "/up");

    Kvtool tool({"serve", site, "--port", "0"}, {});
    std::string line = tool.ReadLine();
    auto at = line.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    int port = std::stoi(line.substr(at + std::strlen("http://127.0.0.1:")));

    httplib::Client client("127.0.0.1", port);
    auto ok = client.Get("/UserFiles/File/corvella.txt");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "20240401\r\n");
    for (const char* path : {"/link.txt", "/up/secret.txt", "/../secret.txt", "/%2e%2e/secret.txt",
                             "/UserFiles/", "/missing.txt"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    }
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
}

TEST(KvtoolServe, RefusesAMissingFolder) {
    TempDir tmp;
    Kvtool tool({"serve", tmp.file("absent")}, {});
    EXPECT_EQ(tool.Wait(), 2);
}

} // namespace
