/*
 * Drives a CVersionCheck through whole checks against a local HTTP server, and its parser directly
 * with files in a temporary directory. A check begins on the test's thread, the download reports
 * through the message queue, and the test pumps that queue until the finished message, whose
 * handler passes the result code back to the check. FakeOwner keeps the callbacks in order, so the
 * expectations compare whole sequences and not just the last state. Environment variables point
 * the check at the server and shorten its limits.
 */
#include "net/version_check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/input_limits.h"
#include "core/temp_path.h"
#include "net/download_queue.h"
#include "tests/net/env_override.h"
#include "tests/net/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

// Bounds the wait for one message, not for a whole check. It exceeds the 20 s for which
// AbortedCheckStaysMarkedRunning may hold its answer open.
constexpr uint32_t kFinishWaitMs = 30000;

// What the owner records of each event, in place of the window's status line.
const std::string kFetching = "fetching";
const std::string kFailed = "failed";
std::string NetVersionText(const std::string& number) { return "net version " + number; }

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The owner's part, recorded as the window would show it: a status line, the
// open button and the update button. Only the test's thread calls it.
class FakeOwner : public VersionCheckOwner {
public:
    bool IsDeviceConnected() override { return connected; }
    void OnVersionCheckStarted() override {
        statuses.push_back(kFetching);
        openStates.push_back(false);
    }
    void OnVersionCheckStartFailed(const std::string& error) override {
        statuses.push_back(error);
        openStates.push_back(true);
    }
    void OnVersionCheckFailed() override { statuses.push_back(kFailed); }
    void OnNetVersion(int32_t netVersion) override {
        statuses.push_back(NetVersionText(std::to_string(netVersion)));
    }
    // Once set it stays set, even if a later check parses with no device connected; tests that run
    // several checks assign a fresh FakeOwner to clear it.
    void OnVersionCheckParsed() override { updateEnabled = updateEnabled || connected; }

    // Both lists are histories: a check that started and finished leaves openStates as {false,
    // true}, closed at the start and opened again by the finished handler.
    std::vector<std::string> statuses;
    std::vector<bool> openStates;
    bool updateEnabled = false;
    bool connected = true;
};

class VersionCheckTest : public ::testing::Test {
protected:
    // The owner's WM_DOWNLOAD_FINISHED handler, as the main window runs it.
    void OnDownloadFinished(uint32_t code) {
        download_.Stop();
        owner_.openStates.push_back(true);
        // The code reaches the check only while it is marked as running; the button opens in
        // either case.
        if (check_.m_versionCheckRunning.load()) {
            check_.EndVersionCheck(code);
        }
    }

    // Delivers the download messages until the finished one; returns its code.
    int64_t PumpUntilFinished() {
        // Messages before the finished one are taken and dropped. The return type is wider than
        // the handler's uint32_t, so -1 can stand for a wait that ran out.
        DownloadMessage message;
        while (queue_.WaitMessage(&message, kFinishWaitMs)) {
            if (message.message == WM_DOWNLOAD_FINISHED) {
                OnDownloadFinished(static_cast<uint32_t>(message.wParam));
                return static_cast<int64_t>(message.wParam);
            }
        }
        return -1;
    }

    std::string LocalVersionFile() {
        char path[CORE_PATH_SIZE];
        EXPECT_EQ(TempFilePath(path, "Tmp"), 1);
        return path;
    }

    void ServeVersionFile(const std::string& content, int status = 200) {
        http_.server().Get("/UserFiles/File/corvella.txt",
                           [content, status](const httplib::Request&, httplib::Response& res) {
                               res.status = status;
                               res.set_content(content, "text/plain");
                           });
    }

    // The order of the members matters. tmp_ needs the path of dir_, host_ needs the port that
    // http_ bound in its constructor, and check_ is built last from the owner, download and queue.
    // Destruction runs the other way, so the download goes before its queue and before the server
    // it reads from.
    TempDir dir_;
    EnvOverride tmp_{"TMPDIR", dir_.path()}; // "Tmp" of this test alone
    LoopbackServer http_;
    EnvOverride host_{"KV_VERSION_HOST", http_.HostPort()};
    FakeOwner owner_;
    DownloadMessageQueue queue_;
    CHttpDownload download_;
    CVersionCheck check_{owner_, download_, queue_};
};

struct ParseCase {
    const char* name;
    std::string content;
    bool parsed;
    int32_t isList;
    // Each parse starts with 7 here and "kept" as the package URL, so these values mean that the
    // parser left the field alone; -1 marks a simple file that failed.
    int32_t netVersion;
    std::string packageUrl;
    std::vector<std::string> statuses;
    std::vector<std::vector<std::string>> records;
};

// In the "list" case, "one,comma" with its two fields and the line of twenty commas give no record
// but do not end the list. The empty line does: "g,h,i" after it is not recorded. Blanks around a
// field are dropped, and long fields are cut, the first to 255 characters and the second to 99.
TEST_F(VersionCheckTest, ParsesBothKindsOfVersionFile) {
    const std::string url = "http://dl.test/pkg/update.zip";
    const std::string field300(300, 'f');
    const std::string field150(150, 's');
    // A simple file starts with the number and has the package URL on its second line; the others
    // are read as lists. A leading blank is enough to make " 1, 2, 3" a list, and an empty file is
    // a list without records.
    const std::vector<ParseCase> cases = {
        {"simple CR LF",
         "20240315\r\n" + url + "\r\n",
         true,
         0,
         20240315,
         url,
         {NetVersionText("20240315")},
         {}},
        {"simple LF",
         "20240315\n" + url + "\n",
         true,
         0,
         20240315,
         url,
         {NetVersionText("20240315")},
         {}},
        {"trailing word",
         "20240315 beta\r\n" + url + "\r\nignored\r\n",
         true,
         0,
         20240315,
         url,
         {NetVersionText("20240315")},
         {}},
        {"number beyond int32",
         "99999999999\r\n" + url,
         true,
         0,
         2147483647,
         url,
         {NetVersionText("2147483647")},
         {}},
        {"empty second line",
         "20240315\r\n\r\nhttp://late/x\r\n",
         false,
         0,
         -1,
         "kept",
         {kFailed},
         {}},
        {"no second line", "20240315", false, 0, -1, "kept", {kFailed}, {}},
        {"list",
         "a, b ,c\r\none,comma\r\n" + std::string(20, ',') + "\r\nd,e,f\n\ng,h,i\n",
         true,
         1,
         7,
         "kept",
         {},
         {{"a", "b", "c"}, {"d", "e", "f"}}},
        {"list starting with a blank", " 1, 2, 3", true, 1, 7, "kept", {}, {{"1", "2", "3"}}},
        {"list fields cut",
         field300 + "," + field150 + ",x",
         true,
         1,
         7,
         "kept",
         {},
         {{field300.substr(0, 255), field150.substr(0, 99), "x"}}},
        {"empty file", "", true, 1, 7, "kept", {}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("version.txt");
        ASSERT_TRUE(WriteWholeFile(path, c.content));
        check_.m_netVersion = 7;
        check_.m_packageUrl = "kept";
        check_.m_netVersionIsList = 0;
        // One blank record is put in so that the empty file proves that parsing clears the old
        // list: it must end with none.
        check_.m_versionList.assign(1, _LuanguageInfo{});
        owner_.statuses.clear();

        EXPECT_EQ(check_.ParseVersionFile(path.c_str()), c.parsed);
        EXPECT_EQ(check_.m_netVersionIsList, c.isList);
        EXPECT_EQ(check_.m_netVersion, c.netVersion);
        EXPECT_EQ(check_.m_packageUrl, c.packageUrl);
        EXPECT_EQ(owner_.statuses, c.statuses);
        if (c.isList) {
            ASSERT_EQ(check_.m_versionList.size(), c.records.size());
            for (size_t i = 0; i < c.records.size(); ++i) {
                EXPECT_EQ(check_.m_versionList[i].first, c.records[i][0]);
                EXPECT_EQ(check_.m_versionList[i].second, c.records[i][1]);
                EXPECT_EQ(check_.m_versionList[i].third, c.records[i][2]);
            }
        }
        EXPECT_FALSE(FileExists(path)) << "the version file is deleted after reading";
    }
}

TEST_F(VersionCheckTest, MissingFileIsAFailureWithoutText) {
    // Only the return value tells of a missing file; for one without a package line the parser
    // also reports the failure to the owner.
    EXPECT_FALSE(check_.ParseVersionFile(dir_.file("absent.txt").c_str()));
    EXPECT_TRUE(owner_.statuses.empty());
}

TEST_F(VersionCheckTest, CheckAgainstTheServerTakesVersionAndPackage) {
    const std::string packageUrl = http_.Url("/pkg/update.zip");
    ServeVersionFile("20240401\r\n" + packageUrl + "\r\n");
    http_.Start();

    check_.StartVersionCheck();
    // These hold even if the download has already ended, since its result does not reach the check
    // until the test pumps the queue.
    EXPECT_EQ(check_.m_versionFileUrl, http_.Url("/UserFiles/File/corvella.txt"));
    EXPECT_EQ(check_.m_versionCheckRunning.load(), 1);
    EXPECT_EQ(owner_.statuses, std::vector<std::string>{kFetching});
    EXPECT_EQ(owner_.openStates, std::vector<bool>{false});

    EXPECT_EQ(PumpUntilFinished(), DOWNLOAD_RESULT_OK);
    EXPECT_EQ(check_.m_versionCheckRunning.load(), 0);
    EXPECT_EQ(check_.m_netVersionIsList, 0);
    EXPECT_EQ(check_.m_netVersion, 20240401);
    EXPECT_EQ(check_.m_packageUrl, packageUrl);
    EXPECT_EQ(owner_.statuses, (std::vector<std::string>{kFetching, NetVersionText("20240401")}));
    EXPECT_EQ(owner_.openStates, (std::vector<bool>{false, true}));
    EXPECT_TRUE(owner_.updateEnabled);
    EXPECT_FALSE(FileExists(LocalVersionFile()));
}

TEST_F(VersionCheckTest, ListFileFromTheServerKeepsTheFetchingText) {
    ServeVersionFile("English, 20240401, http://dl.test/en.zip\r\n"
                     "Deutsch, 20240402, http://dl.test/de.zip\r\n");
    http_.Start();
    check_.StartVersionCheck();
    EXPECT_EQ(PumpUntilFinished(), DOWNLOAD_RESULT_OK);
    EXPECT_EQ(check_.m_netVersionIsList, 1);
    ASSERT_EQ(check_.m_versionList.size(), 2u);
    EXPECT_STREQ(check_.m_versionList[1].first, "Deutsch");
    EXPECT_STREQ(check_.m_versionList[1].third, "http://dl.test/de.zip");
    // A list gives no single version to show, so OnNetVersion is not called and the text of the
    // start remains; the update button is still enabled by OnVersionCheckParsed.
    EXPECT_EQ(owner_.statuses, std::vector<std::string>{kFetching});
    EXPECT_TRUE(owner_.updateEnabled);
}

TEST_F(VersionCheckTest, ServerErrorFailsTheCheck) {
    // 401 and 407 as well: no credentials are sent, so they never bring the file.
    for (int status : {404, 401, 407}) {
        SCOPED_TRACE(status);
        LoopbackServer http;
        EnvOverride host("KV_VERSION_HOST", http.HostPort());
        http.server().Get("/UserFiles/File/corvella.txt",
                          [status](const httplib::Request&, httplib::Response& res) {
                              res.status = status;
                              // The body is a valid version file, so a check that ignored the
                              // status would end with 20240401 and fail the test.
                              res.set_content("20240401\r\nhttp://dl.test/p.zip\r\n", "text/plain");
                          });
        http.Start();
        owner_ = FakeOwner();
        check_.m_packageUrl = "http://earlier/p.zip";
        check_.StartVersionCheck();
        EXPECT_EQ(PumpUntilFinished(), DOWNLOAD_RESULT_HTTP);
        EXPECT_EQ(check_.m_versionCheckRunning.load(), 0);
        EXPECT_EQ(check_.m_netVersion, -1);
        // A failed check sets the version to -1 but keeps the package URL it had.
        EXPECT_EQ(check_.m_packageUrl, "http://earlier/p.zip");
        EXPECT_EQ(owner_.statuses, (std::vector<std::string>{kFetching, kFailed}));
        EXPECT_EQ(owner_.openStates, (std::vector<bool>{false, true}));
        EXPECT_FALSE(owner_.updateEnabled);
        EXPECT_FALSE(FileExists(LocalVersionFile()));
    }
}

// A version server that sends a byte now and then: the check fails at the
// version file's bounds (here shortened) like any download error.
TEST_F(VersionCheckTest, SlowServerFailsTheCheckWithinItsBound) {
    // The body is 32 + 64 = 96 bytes. At one byte every 500 ms it would take about 47 seconds, so
    // only a limit can end the download within the 4 seconds asked for below.
    const std::string content = "20240401\r\nhttp://dl.test/p.zip\r\n";
    ServeTrickling(http_, "/UserFiles/File/corvella.txt", content + std::string(64, ' '), 1, 500);
    http_.Start();
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        intptr_t detail;
    };
    // With 1024 bytes asked for, the few that arrive in two seconds count as a stall. The time
    // bound case lowers that to 1, so that the trickle passes the stall rule and the total time
    // ends the download.
    const Case cases[] = {
        {"stall rule", "KV_DOWNLOAD_STALL_SECONDS", "2", DOWNLOAD_DETAIL_STALLED},
        {"time bound", "KV_VERSION_FILE_TIME_LIMIT", "2", DOWNLOAD_DETAIL_TIME_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvOverride limit(c.variable, c.value);
        // The stall rule counts one byte short of what comes in two seconds at most.
        EnvOverride bytes("KV_DOWNLOAD_STALL_BYTES",
                          c.detail == DOWNLOAD_DETAIL_STALLED ? "1024" : "1");
        owner_ = FakeOwner();
        auto started = std::chrono::steady_clock::now();
        check_.StartVersionCheck();
        DownloadMessage message;
        // PumpUntilFinished() returns only the code, and this test also needs lParam, which tells
        // which limit ended the download.
        while (queue_.WaitMessage(&message, kFinishWaitMs) &&
               message.message != WM_DOWNLOAD_FINISHED) {
        }
        ASSERT_EQ(message.message, WM_DOWNLOAD_FINISHED);
        OnDownloadFinished(static_cast<uint32_t>(message.wParam));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
        EXPECT_EQ(message.wParam, DOWNLOAD_RESULT_READ);
        EXPECT_EQ(message.lParam, c.detail);
        EXPECT_EQ(check_.m_netVersion, -1);
        EXPECT_EQ(owner_.statuses, (std::vector<std::string>{kFetching, kFailed}));
        EXPECT_FALSE(owner_.updateEnabled);
    }
}

TEST_F(VersionCheckTest, SimpleFileWithoutPackageFailsTheCheck) {
    ServeVersionFile("20240401\r\n");
    http_.Start();
    check_.StartVersionCheck();
    EXPECT_EQ(PumpUntilFinished(), DOWNLOAD_RESULT_OK);
    EXPECT_EQ(check_.m_netVersion, -1);
    // Two failures are recorded: the parser reports the missing second line, then EndVersionCheck
    // reports the failed check, although the download itself succeeded.
    EXPECT_EQ(owner_.statuses, (std::vector<std::string>{kFetching, kFailed, kFailed}));
    EXPECT_FALSE(owner_.updateEnabled);
}

TEST_F(VersionCheckTest, NoDeviceNoCheck) {
    std::atomic<int> requests{0};
    http_.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.status = 404;
    });
    http_.Start();
    owner_.connected = false;
    check_.StartVersionCheck();
    EXPECT_EQ(check_.m_versionFileUrl, "");
    EXPECT_EQ(check_.m_versionCheckRunning.load(), 0);
    EXPECT_TRUE(owner_.statuses.empty());
    EXPECT_TRUE(owner_.openStates.empty());
    DownloadMessage message;
    // Gives a download started by mistake 200 ms to show itself before the requests are counted.
    EXPECT_FALSE(queue_.WaitMessage(&message, 200));
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(VersionCheckTest, UrlIsKeptWhileNoDeviceIsConnected) {
    // A stale URL tells the two cases apart: without a device it comes back unchanged, with one
    // the URL is made anew from KV_VERSION_HOST.
    check_.m_versionFileUrl = "http://old/UserFiles/File/corvella.txt";
    owner_.connected = false;
    EXPECT_EQ(check_.VersionFileUrl(), "http://old/UserFiles/File/corvella.txt");
    owner_.connected = true;
    EXPECT_EQ(check_.VersionFileUrl(), http_.Url("/UserFiles/File/corvella.txt"));
}

TEST_F(VersionCheckTest, StartErrorIsShownAndEndsTheCheck) {
    // The bracket opens an IPv6 address that is never closed, so the URL cannot be parsed and no
    // download begins.
    EnvOverride badHost("KV_VERSION_HOST", "[");
    check_.StartVersionCheck();
    EXPECT_EQ(check_.m_versionCheckRunning.load(), 0);
    EXPECT_EQ(owner_.statuses,
              (std::vector<std::string>{
                  kFetching, "Failed to parse the URL: http://[/UserFiles/File/corvella.txt\n"}));
    // No finished message will come to open the button, so OnVersionCheckStartFailed has to do it.
    EXPECT_EQ(owner_.openStates, (std::vector<bool>{false, true}));
    DownloadMessage message;
    EXPECT_FALSE(queue_.TakeMessage(&message));
}

TEST_F(VersionCheckTest, AbortedCheckStaysMarkedRunning) {
    http_.server().Get(
        "/UserFiles/File/corvella.txt", [&](const httplib::Request&, httplib::Response& res) {
            // Announces 4096 bytes, sends 4 and holds back the rest, so the download is still
            // unfinished when Abort() comes. The pause ends early once the fixture's server is
            // destroyed.
            res.set_content_provider(4096, "text/plain",
                                     [&](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             return sink.write("2024", 4);
                                         }
                                         PauseUnlessStopping(http_, 20000);
                                         return false;
                                     });
        });
    http_.Start();
    check_.StartVersionCheck();
    DownloadMessage message;
    ASSERT_TRUE(queue_.WaitMessage(&message, kFinishWaitMs));
    ASSERT_EQ(message.message, WM_DOWNLOAD_STARTED);
    download_.Abort(); // the open command does this when a package file is chosen
    EXPECT_EQ(PumpUntilFinished(), DOWNLOAD_RESULT_ABORTED);
    // EndVersionCheck has been called with the aborted code, yet the mark stays at 1, and neither
    // the failure text nor the -1 of a failed check appears.
    EXPECT_EQ(check_.m_versionCheckRunning.load(), 1);
    EXPECT_EQ(owner_.statuses, std::vector<std::string>{kFetching});
    EXPECT_EQ(check_.m_netVersion, 0);
}

// The peak resident size of this process so far, in KiB.
long PeakKib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Version files beyond the bounds are refused without being held in memory:
// one larger than VERSION_FILE_MAX_BYTES is not read at all, a list with more
// records than VERSION_LIST_MAX_RECORDS is dropped.
TEST_F(VersionCheckTest, OversizedVersionFilesAreRefused) {
    const std::string url = "http://dl.test/pkg/update.zip";
    std::string manyRecords;
    // Ends at VERSION_FILE_MAX_BYTES - 1 at most: from the limit minus 4 one more record of 3
    // bytes is added, from the limit minus 3 none. The file thus passes the size rule and is
    // refused for its number of records.
    while (manyRecords.size() < VERSION_FILE_MAX_BYTES - 3) {
        manyRecords += ",,\n"; // three empty fields: one record per 3 bytes
    }
    struct Case {
        const char* name;
        std::string content;
        bool parsed;
        size_t records;
    };
    // The list holds one blank record beforehand, so a count of 1 means that the file was refused
    // before the list was touched, and 0 that the list was dropped. The first case is exactly one
    // byte too long: the number's line takes 10 bytes and the last CR LF 2, hence the 12
    // subtracted along with the URL.
    const std::vector<Case> cases = {
        {"simple, one byte over",
         "20240315\r\n" + url + "\r\n" +
             std::string(VERSION_FILE_MAX_BYTES + 1 - 12 - url.size(), '#'),
         false, 1},
        {"list of 8 MiB", std::string(8 * VERSION_FILE_MAX_BYTES, ','), false, 1},
        {"list with too many records", manyRecords, false, 0},
        {"list with the most records",
         [] {
             // The bound is inclusive: exactly VERSION_LIST_MAX_RECORDS records are still
             // accepted.
             std::string text;
             for (uint32_t i = 0; i < VERSION_LIST_MAX_RECORDS; ++i) {
                 text += "a,b,c\n";
             }
             return text;
         }(),
         true, VERSION_LIST_MAX_RECORDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("version.txt");
        ASSERT_TRUE(WriteWholeFile(path, c.content));
        check_.m_netVersion = 7;
        check_.m_versionList.assign(1, _LuanguageInfo{});
        // Read after the file is written, so the large strings of the cases are already in the
        // peak and do not count against the 32 MiB.
        const long before = PeakKib();
        EXPECT_EQ(check_.ParseVersionFile(path.c_str()), c.parsed);
        EXPECT_LT(PeakKib() - before, 32 * 1024) << "KiB more at the peak";
        EXPECT_EQ(check_.m_versionList.size(), c.records);
        // A malformed simple file sets -1, but one refused for its size leaves the version as it
        // was.
        EXPECT_EQ(check_.m_netVersion, 7);
        EXPECT_FALSE(FileExists(path));
    }
}

// A version server that sends more than VERSION_FILE_MAX_BYTES: the download
// stops and the check fails as for any download error.
TEST_F(VersionCheckTest, OversizedDownloadFailsTheCheck) {
    // Begins like a valid file, so a check that parsed the part received before the stop would
    // find a version and a package.
    ServeVersionFile("20240401\r\nhttp://dl.test/p.zip\r\n" +
                     std::string(8 * VERSION_FILE_MAX_BYTES, ' '));
    http_.Start();
    check_.StartVersionCheck();
    DownloadMessage message;
    intptr_t detail = 0;
    while (queue_.WaitMessage(&message, kFinishWaitMs) && message.message != WM_DOWNLOAD_FINISHED) {
    }
    ASSERT_EQ(message.message, WM_DOWNLOAD_FINISHED);
    detail = message.lParam;
    OnDownloadFinished(static_cast<uint32_t>(message.wParam));
    EXPECT_EQ(message.wParam, DOWNLOAD_RESULT_READ);
    EXPECT_EQ(detail, DOWNLOAD_DETAIL_TOO_LARGE);
    EXPECT_EQ(check_.m_netVersion, -1);
    EXPECT_EQ(owner_.statuses, (std::vector<std::string>{kFetching, kFailed}));
    EXPECT_FALSE(owner_.updateEnabled);
    EXPECT_FALSE(FileExists(LocalVersionFile()));
}

} // namespace
