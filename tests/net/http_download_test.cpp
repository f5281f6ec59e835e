/*
 * Runs CHttpDownload against servers on the loopback address and checks the messages it posts, the
 * file it leaves and the text Start returns. A typical test registers handlers on http_, starts
 * the server and calls Fetch, which takes one transfer from Setup to Stop and returns its
 * messages. Start's text reports what fails before the transfer; failures during it arrive as the
 * code and detail of WM_DOWNLOAD_FINISHED. Handlers run on the server's threads, so results they
 * record for a test go through a mutex or an atomic.
 */
#include "net/http_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/input_limits.h"
#include "net/download_queue.h"
#include "tests/net/env_override.h"
#include "tests/net/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kFinishWaitMs = 30000; // generous: a transfer never takes this long here

// Since 7 and 26 share no factor, all 26 letters appear before the sequence repeats, and i / 251
// shifts it by one letter every 251 bytes. Byte 250 is 'i' and byte 251 is 'q', where an unshifted
// pattern would give 'p'. A lost or misplaced piece of a body therefore shows up in a comparison.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

// Any failure of stat counts as no file.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Every message up to and including WM_DOWNLOAD_FINISHED (bounded wait).
std::vector<DownloadMessage> CollectUntilFinished(DownloadMessageQueue& queue) {
    std::vector<DownloadMessage> messages;
    DownloadMessage message;
    // If nothing arrives within the wait, the messages so far are returned without a finished one,
    // and ExpectFinished then reports the failure.
    while (queue.WaitMessage(&message, kFinishWaitMs)) {
        messages.push_back(message);
        if (message.message == WM_DOWNLOAD_FINISHED) {
            break;
        }
    }
    return messages;
}

std::vector<DownloadMessage> Only(const std::vector<DownloadMessage>& all, uint32_t message) {
    std::vector<DownloadMessage> out;
    for (const DownloadMessage& m : all) {
        if (m.message == message) {
            out.push_back(m);
        }
    }
    return out;
}

// The finished message must be the last and the only one of its kind. A failed ASSERT leaves only
// this helper, not the test that called it.
void ExpectFinished(const std::vector<DownloadMessage>& messages, uintptr_t code, intptr_t detail) {
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, WM_DOWNLOAD_FINISHED);
    EXPECT_EQ(messages.back().wParam, code);
    EXPECT_EQ(messages.back().lParam, detail);
    EXPECT_EQ(Only(messages, WM_DOWNLOAD_FINISHED).size(), 1u);
}

class HttpDownloadTest : public ::testing::Test {
protected:
    // With inCallingThread 1 the whole transfer runs inside Start and its messages wait in the
    // queue; with 0 Start returns while the transfer goes on. Messages are collected before Stop,
    // because stopping a transfer that still runs would abort it.
    std::vector<DownloadMessage> Fetch(const std::string& url, int32_t inCallingThread = 1) {
        download_.Setup(&queue_, url, target_);
        EXPECT_EQ(download_.Start(inCallingThread), "");
        std::vector<DownloadMessage> messages = CollectUntilFinished(queue_);
        download_.Stop();
        return messages;
    }

    // The order of the members matters. target_ is built from dir_, and members are destroyed in
    // reverse, so download_ goes first, while the queue, the server and the folder it works with
    // still exist.
    TempDir dir_;
    std::string target_ = dir_.file("download.bin");
    LoopbackServer http_;
    DownloadMessageQueue queue_;
    CHttpDownload download_;
};

TEST_F(HttpDownloadTest, SmallFileGivesStartedOnePercentAndFinished) {
    const std::string body = Pattern(1000);
    http_.server().Get("/small.bin", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    http_.Start();
    std::vector<DownloadMessage> messages = Fetch(http_.Url("/small.bin"));
    // Exactly three, since a body this small is through long before the first progress message,
    // which comes after a second.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, WM_DOWNLOAD_STARTED);
    EXPECT_EQ(messages[0].wParam, 1000u);
    EXPECT_EQ(messages[0].lParam, 0);
    EXPECT_EQ(messages[1].message, WM_DOWNLOAD_PERCENT);
    EXPECT_EQ(messages[1].wParam, 100u);
    ExpectFinished(messages, DOWNLOAD_RESULT_OK, 0);
    EXPECT_EQ(ReadWholeFile(target_), body);
}

TEST_F(HttpDownloadTest, RequestIsPlainGetWithoutCaching) {
    // The handler fills seen on a server thread while the test reads it on its own, so both hold
    // the lock.
    std::mutex lock;
    httplib::Request seen;
    http_.server().Get("/file.txt", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        seen = req;
        res.set_content("x", "text/plain");
    });
    http_.Start();
    ExpectFinished(Fetch(http_.Url("/file.txt?v=1")), DOWNLOAD_RESULT_OK, 0);
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    EXPECT_EQ(seen.get_header_value("User-Agent"), "Update");
    EXPECT_EQ(seen.get_header_value("Accept"), "*/*");
    EXPECT_EQ(seen.get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(seen.get_header_value("Pragma"), "no-cache");
    EXPECT_FALSE(seen.has_header("Authorization"));
    EXPECT_EQ(seen.get_param_value("v"), "1");
}

TEST_F(HttpDownloadTest, UrlWithoutSchemeIsFetchedOverHttp) {
    http_.server().Get("/UserFiles/File/a.txt",
                       [](const httplib::Request&, httplib::Response& res) {
                           res.set_content("20240315\r\n", "text/plain");
                       });
    http_.Start();
    std::vector<DownloadMessage> messages = Fetch(http_.HostPort() + "/UserFiles/File/a.txt");
    ExpectFinished(messages, DOWNLOAD_RESULT_OK, 0);
    EXPECT_EQ(download_.Url(), "http://" + http_.HostPort() + "/UserFiles/File/a.txt");
    // Server() gives the host alone; the port that was part of the URL is found only in Port().
    EXPECT_EQ(download_.Server(), "127.0.0.1");
    EXPECT_EQ(download_.Port(), http_.port());
    EXPECT_EQ(download_.ObjectPath(), "/UserFiles/File/a.txt");
    EXPECT_EQ(download_.ServiceType(), CHttpDownload::SERVICE_HTTP);
    EXPECT_EQ(ReadWholeFile(target_), "20240315\r\n");
}

// The expected outcome for one status: code and detail are those of the finished message, and for
// DOWNLOAD_RESULT_HTTP the detail is the status itself.
struct StatusCase {
    int status;
    uintptr_t code;
    intptr_t detail;
    bool fileKept; // an empty file stays; otherwise no file at all
};

class HttpStatusTest : public HttpDownloadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusTest, StatusDecidesTheOutcome) {
    const StatusCase c = GetParam();
    http_.server().Get("/f", [c](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        res.set_content("this body is not wanted", "text/plain");
    });
    http_.Start();
    // An old file is put in place first, so that its absence afterwards shows that it was removed
    // and not merely never created.
    WriteWholeFile(target_, "old content");
    std::vector<DownloadMessage> messages = Fetch(http_.Url("/f"));
    ExpectFinished(messages, c.code, c.detail);
    // The error page has a body, but none of it may be counted as progress or reach the file.
    EXPECT_TRUE(Only(messages, WM_DOWNLOAD_PERCENT).empty());
    EXPECT_TRUE(Only(messages, WM_DOWNLOAD_PROGRESS).empty());
    EXPECT_EQ(FileExists(target_), c.fileKept);
    if (c.fileKept) {
        EXPECT_EQ(ReadWholeFile(target_), "");
        EXPECT_EQ(Only(messages, WM_DOWNLOAD_STARTED).size(), 1u);
    } else {
        EXPECT_TRUE(Only(messages, WM_DOWNLOAD_STARTED).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest,
                         ::testing::Values(StatusCase{404, DOWNLOAD_RESULT_HTTP, 404, false},
                                           StatusCase{500, DOWNLOAD_RESULT_HTTP, 500, false},
                                           StatusCase{304, DOWNLOAD_RESULT_HTTP, 304, false},
                                           // No credentials are sent: such an answer
                                           // never brings the file.
                                           StatusCase{401, DOWNLOAD_RESULT_HTTP, 401, false},
                                           StatusCase{407, DOWNLOAD_RESULT_HTTP, 407, false}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // "Status404" and the like.
                             return "Status" + std::to_string(info.param.status);
                         });

TEST_F(HttpDownloadTest, RedirectIsFollowed) {
    const std::string body = Pattern(3000);
    http_.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/new");
        res.set_content("moved", "text/plain");
    });
    http_.server().Get("/new", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    http_.Start();
    std::vector<DownloadMessage> messages = Fetch(http_.Url("/old"));
    ExpectFinished(messages, DOWNLOAD_RESULT_OK, 0);
    // The redirect answer has a body of its own, "moved". It must neither be announced nor
    // written: the single started message carries the 3000 bytes of the final answer.
    ASSERT_EQ(Only(messages, WM_DOWNLOAD_STARTED).size(), 1u);
    EXPECT_EQ(Only(messages, WM_DOWNLOAD_STARTED)[0].wParam, body.size());
    EXPECT_EQ(ReadWholeFile(target_), body);
}

TEST_F(HttpDownloadTest, ExistingFileIsReplaced) {
    http_.server().Get("/f", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("short", "text/plain");
    });
    http_.Start();
    // The old file is far longer than the new body, so anything left of it after the first 5 bytes
    // would make the comparison fail.
    WriteWholeFile(target_, std::string(5000, 'x'));
    ExpectFinished(Fetch(http_.Url("/f")), DOWNLOAD_RESULT_OK, 0);
    EXPECT_EQ(ReadWholeFile(target_), "short");
}

// A body of 15 pieces of 16 KiB, one every 100 ms: more than a second in all.
struct SlowCase {
    bool lengthKnown;
};

class SlowBodyTest : public HttpDownloadTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowBodyTest, ProgressComesOncePerSecondWithPlausibleSpeed) {
    static constexpr size_t kPiece = 16 * 1024;
    constexpr int kPieces = 15;
    // Shared with the server's handlers, which may outlive this function's locals.
    auto shared = std::make_shared<const std::string>(Pattern(kPiece * kPieces));
    const std::string& body = *shared;
    LoopbackServer* http = &http_;
    auto provide = [shared, http](size_t offset, httplib::DataSink& sink) {
        // A chunked body has no length that would end it, so the provider itself has to report the
        // end with done().
        if (offset >= shared->size()) {
            sink.done();
            return true;
        }
        // The first piece goes out at once, so 15 pieces need 14 pauses, about 1.4 seconds, which
        // is enough for a progress message. When the server is stopping the provider gives up, so
        // that shutting down does not wait for the rest of the body.
        if (offset > 0 && !PauseUnlessStopping(*http, 100)) {
            return false;
        }
        return sink.write(shared->data() + offset,
                          std::min<size_t>(kPiece, shared->size() - offset));
    };
    const bool withLength = GetParam().lengthKnown;
    http_.server().Get(
        "/slow", [shared, provide, withLength](const httplib::Request&, httplib::Response& res) {
            if (withLength) {
                res.set_content_provider(shared->size(), "application/octet-stream",
                                         [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         });
            } else {
                res.set_chunked_content_provider("application/octet-stream", provide);
            }
        });
    http_.Start();
    std::vector<DownloadMessage> messages = Fetch(http_.Url("/slow"), 0);
    ExpectFinished(messages, DOWNLOAD_RESULT_OK, 0);
    EXPECT_EQ(ReadWholeFile(target_), body);

    ASSERT_EQ(Only(messages, WM_DOWNLOAD_STARTED).size(), 1u);
    EXPECT_EQ(messages[0].message, WM_DOWNLOAD_STARTED);
    // Without a Content-Length the started message says 0, and as there is no total to divide by,
    // no percentages may follow.
    EXPECT_EQ(messages[0].wParam, withLength ? body.size() : 0u);

    std::vector<DownloadMessage> percents = Only(messages, WM_DOWNLOAD_PERCENT);
    if (withLength) {
        ASSERT_FALSE(percents.empty());
        // Each percentage must be larger than the one before, so a repeated value is a failure
        // too.
        for (size_t i = 1; i < percents.size(); ++i) {
            EXPECT_GT(percents[i].wParam, percents[i - 1].wParam);
        }
        EXPECT_EQ(percents.back().wParam, 100u);
    } else {
        EXPECT_TRUE(percents.empty());
    }

    std::vector<DownloadMessage> progress = Only(messages, WM_DOWNLOAD_PROGRESS);
    ASSERT_FALSE(progress.empty());
    intptr_t lastBytes = 0;
    // lParam is the number of bytes received so far, which has to grow from message to message.
    // wParam is the speed in kilobytes per second times 100,000: 16,000,000 stands for 160.
    for (const DownloadMessage& m : progress) {
        EXPECT_GT(m.lParam, lastBytes);
        EXPECT_LE(m.lParam, static_cast<intptr_t>(body.size()));
        // Measured over more than a second, the speed cannot exceed the bytes
        // that came in that time; and something came.
        double kilobytesPerSecond = static_cast<double>(m.wParam) / 100000.0;
        EXPECT_GT(kilobytesPerSecond, 0.0);
        EXPECT_LT(kilobytesPerSecond, static_cast<double>(m.lParam - lastBytes) / 1024.0);
        lastBytes = m.lParam;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SlowBodyTest, ::testing::Values(SlowCase{true}, SlowCase{false}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                             return info.param.lengthKnown ? "WithLength" : "WithoutLength";
                         });

// Sends the headers and the first `firstBytes` of `body`, then nothing until
// the server stops.
void ServeStallingBody(LoopbackServer& http, const std::string& body, size_t firstBytes) {
    // The handlers keep their own shared copy of the body, since they run after this function has
    // returned and its locals are gone.
    auto shared = std::make_shared<const std::string>(body);
    LoopbackServer* server = &http;
    http.server().Get(
        "/stall", [shared, server, firstBytes](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                shared->size(), "application/octet-stream",
                [shared, server, firstBytes](size_t offset, size_t, httplib::DataSink& sink) {
                    // The provider is called again with offset = firstBytes after the first write
                    // and then only waits. With firstBytes 0 it waits from the start, so the
                    // client sees the headers alone.
                    if (offset == 0 && firstBytes > 0) {
                        return sink.write(shared->data(), firstBytes);
                    }
                    // The result does not matter, as the response is broken off in either case.
                    // The 20 seconds are longer than the bounds the tests set, so it is the client
                    // that ends the transfer.
                    PauseUnlessStopping(*server, 20000);
                    return false;
                });
        });
}

TEST_F(HttpDownloadTest, StopDuringBodyEndsWithAbortedAndKeepsWhatCame) {
    // 1024 of 65,536 bytes is about 1.6 percent, so the first piece alone is enough to bring a
    // percentage message, and the test then knows that data has arrived before it calls Stop.
    const std::string body = Pattern(64 * 1024);
    ServeStallingBody(http_, body, 1024);
    http_.Start();
    download_.Setup(&queue_, http_.Url("/stall"), target_);
    ASSERT_EQ(download_.Start(0), "");
    std::vector<DownloadMessage> messages;
    DownloadMessage message;
    // Wait until the first kilobyte arrived (percentage 1).
    while (queue_.WaitMessage(&message, kFinishWaitMs)) {
        messages.push_back(message);
        if (message.message == WM_DOWNLOAD_PERCENT || message.message == WM_DOWNLOAD_FINISHED) {
            break;
        }
    }
    ASSERT_EQ(messages.back().message, WM_DOWNLOAD_PERCENT);
    auto before = std::chrono::steady_clock::now();
    download_.Stop();
    auto took = std::chrono::steady_clock::now() - before;
    // Far less than the server's pause of 20 seconds, so Stop must break off a transfer that is
    // waiting for data and cannot have waited for the server to give up.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 4000);
    // TakeMessage without waiting is enough here: once Stop has returned, the transfer is over and
    // its last messages are in the queue.
    while (queue_.TakeMessage(&message)) {
        messages.push_back(message);
    }
    ExpectFinished(messages, DOWNLOAD_RESULT_ABORTED, 0);
    // An aborted transfer keeps the part that came, whereas one ended by a time or byte limit
    // deletes its file.
    EXPECT_EQ(ReadWholeFile(target_), body.substr(0, 1024));
    EXPECT_EQ(download_.IsFinished(), 1);
}

TEST_F(HttpDownloadTest, AbortBeforeTheRequestEndsWithZero) {
    std::atomic<int> requests{0};
    http_.server().Get("/f", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("x", "text/plain");
    });
    http_.Start();
    download_.Setup(&queue_, http_.Url("/f"), target_);
    // Start must respect an abort requested before it. The result is a lone finished message with
    // DOWNLOAD_RESULT_OK and no started message, unlike an abort during the body, which gives
    // DOWNLOAD_RESULT_ABORTED.
    download_.Abort();
    ASSERT_EQ(download_.Start(1), "");
    std::vector<DownloadMessage> messages = CollectUntilFinished(queue_);
    download_.Stop();
    ASSERT_EQ(messages.size(), 1u);
    ExpectFinished(messages, DOWNLOAD_RESULT_OK, 0);
    EXPECT_EQ(requests.load(), 0);
}

// Servers that hold a transfer: each ends at its bound, in the phase it is
// in, the file deleted.
struct BoundCase {
    const char* name;
    size_t bytes; // a piece of the body every `everyMs`; 0: the headers and nothing more
    int everyMs;
    DownloadTimeLimits limits;
    uintptr_t code;
    intptr_t detail;
    int boundSeconds; // the transfer must end by then
};

TEST_F(HttpDownloadTest, SlowServersEndAtTheirBound) {
    // The endless case sends 2048 bytes ten times a second, about 20 KB/s and well above its stall
    // limit of 1024. The 4 MiB body would need some 200 seconds at that rate, so only the total of
    // 3 seconds can end it.
    const BoundCase cases[] = {
        // A few bytes a second: the stall rule.
        {"three bytes a second",
         3,
         1000,
         {0, 1024, 2},
         DOWNLOAD_RESULT_READ,
         DOWNLOAD_DETAIL_STALLED,
         4},
        // Headers, then nothing of the body.
        {"stalled body", 0, 0, {0, 1, 1}, DOWNLOAD_RESULT_READ, DOWNLOAD_DETAIL_STALLED, 4},
        // Steady and above the stall rule, but it would take minutes: the time bound.
        {"endless", 2048, 100, {3, 1024, 1}, DOWNLOAD_RESULT_READ, DOWNLOAD_DETAIL_TIME_LIMIT, 5},
    };
    const std::string body = Pattern(4 * 1024 * 1024);
    // The paths end in the byte count because the loop builds them from c.bytes. A new trickling
    // case needs a route here with the same bytes and interval as its row in the table.
    ServeTrickling(http_, "/trickle/3", body, 3, 1000);
    ServeTrickling(http_, "/trickle/2048", body, 2048, 100);
    ServeStallingBody(http_, body, 0);
    http_.Start();
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Time limits survive Setup, which Fetch calls after this line; the byte limit does not,
        // and has to be set after Setup.
        download_.SetTimeLimits(c.limits);
        auto started = std::chrono::steady_clock::now();
        std::vector<DownloadMessage> messages =
            Fetch(http_.Url(c.bytes == 0 ? "/stall" : "/trickle/" + std::to_string(c.bytes)));
        auto took = std::chrono::steady_clock::now() - started;
        ExpectFinished(messages, c.code, c.detail);
        EXPECT_LT(took, std::chrono::seconds(c.boundSeconds));
        // A transfer that ends too early is wrong as well, as it would have failed for another
        // reason. The lower bound is the total when one is set, 3 seconds for the endless case,
        // and otherwise the stall time.
        EXPECT_GE(took, std::chrono::seconds(c.limits.totalSeconds != 0 ? c.limits.totalSeconds
                                                                        : c.limits.stallSeconds));
        EXPECT_FALSE(FileExists(target_));
    }
}

TEST_F(HttpDownloadTest, SilentServerEndsAtTheStallRule) {
    // Accepts connections (the kernel does) but never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    // The port was left at 0, so bind chose a free one; getsockname reads back which.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/f";
    download_.SetTimeLimits({0, 1, 1});
    std::vector<DownloadMessage> messages = Fetch(url);
    // The socket stays open until the transfer has ended. Closed earlier, it would give a
    // connection error instead of silence.
    close(fd);
    // The code is DOWNLOAD_RESULT_STATUS and not DOWNLOAD_RESULT_READ, because the transfer
    // stalled while waiting for the status, before any body.
    ExpectFinished(messages, DOWNLOAD_RESULT_STATUS, DOWNLOAD_DETAIL_STALLED);
    EXPECT_FALSE(FileExists(target_));
}

TEST(DownloadTimeLimits, DefaultsAndTheirReplacements) {
    DownloadTimeLimits version = DownloadTimeLimitsFor(DOWNLOAD_KIND_VERSION_FILE);
    DownloadTimeLimits package = DownloadTimeLimitsFor(DOWNLOAD_KIND_PACKAGE);
    EXPECT_EQ(version.totalSeconds, VERSION_FILE_TIME_LIMIT_SECONDS);
    EXPECT_EQ(package.totalSeconds, PACKAGE_DOWNLOAD_TIME_LIMIT_SECONDS);
    EXPECT_EQ(package.stallBytes, DOWNLOAD_STALL_BYTES);
    EXPECT_EQ(package.stallSeconds, DOWNLOAD_STALL_SECONDS);
    // A new download object starts with the limits of a package, the longer kind of transfer a
    // caller gets without choosing.
    EXPECT_EQ(CHttpDownload().TimeLimits().totalSeconds, PACKAGE_DOWNLOAD_TIME_LIMIT_SECONDS);
    {
        EnvOverride total("KV_VERSION_FILE_TIME_LIMIT", "7");
        EnvOverride bytes("KV_DOWNLOAD_STALL_BYTES", "10");
        EnvOverride seconds("KV_DOWNLOAD_STALL_SECONDS", "0"); // not positive: ignored
        EnvOverride package2("KV_PACKAGE_TIME_LIMIT", "9x");   // not a number: ignored
        // The variables are read during this call and the limits returned by value, so the checks
        // below still see 7 and 10 after the overrides have been undone.
        version = DownloadTimeLimitsFor(DOWNLOAD_KIND_VERSION_FILE);
        package = DownloadTimeLimitsFor(DOWNLOAD_KIND_PACKAGE);
    }
    EXPECT_EQ(version.totalSeconds, 7u);
    EXPECT_EQ(version.stallBytes, 10u);
    EXPECT_EQ(version.stallSeconds, DOWNLOAD_STALL_SECONDS);
    EXPECT_EQ(package.totalSeconds, PACKAGE_DOWNLOAD_TIME_LIMIT_SECONDS);
}

TEST_F(HttpDownloadTest, RefusedConnectionEndsWithConnectError) {
    std::vector<DownloadMessage> messages =
        Fetch("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/f");
    // When no connection is made, the detail is libcurl's own error code and not one of the
    // DOWNLOAD_DETAIL values.
    ExpectFinished(messages, DOWNLOAD_RESULT_CONNECT, CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(FileExists(target_));
}

TEST_F(HttpDownloadTest, StartRefusesBadUrlsAndUnwritablePaths) {
    struct Case {
        std::string url;
        std::string path;
        std::string error;
    };
    const std::string missingFolder = dir_.file("no/such/folder/f");
    const std::vector<Case> cases = {
        {"", target_, "Failed to parse the URL: http://\n"},
        {"ftp://127.0.0.1/f", target_, "Failed to parse the URL: ftp://127.0.0.1/f\n"},
        {"file:///etc/passwd", target_, "Failed to parse the URL: file:///etc/passwd\n"},
        {"http://127.0.0.1:1/f", missingFolder,
         "An error occured while opening the file to be downloaded, Error:2"},
    };
    for (const Case& c : cases) {
        // The same object is set up again after each failure, so a failed Start followed by Stop
        // must leave it usable.
        download_.Setup(&queue_, c.url, c.path);
        EXPECT_EQ(download_.Start(0), c.error) << c.url;
        download_.Stop();
    }
    DownloadMessage message;
    // A Start that returns an error posts nothing at all, so a caller must not wait for a finished
    // message after one.
    EXPECT_FALSE(queue_.TakeMessage(&message));
    EXPECT_FALSE(FileExists(target_));
}

TEST_F(HttpDownloadTest, StopAfterTheEndPostsNothingMore) {
    http_.server().Get("/f", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("abc", "text/plain");
    });
    http_.Start();
    ExpectFinished(Fetch(http_.Url("/f"), 0), DOWNLOAD_RESULT_OK, 0);
    // Fetch has already called Stop once, so these are the second and third calls on a transfer
    // that has ended.
    download_.Stop();
    download_.Stop();
    DownloadMessage message;
    EXPECT_FALSE(queue_.TakeMessage(&message));
    EXPECT_EQ(ReadWholeFile(target_), "abc");
}

class RefusingDownload : public CHttpDownload {
public:
    // Stop has to run here and not only in the base destructor: by then the override of
    // CanContinue is gone, and a transfer still running could call the base version.
    ~RefusingDownload() override { Stop(); }

protected:
    int32_t CanContinue() override { return 0; }
};

TEST_F(HttpDownloadTest, CanContinueZeroEndsWithoutMessage) {
    std::atomic<int> requests{0};
    http_.server().Get("/f", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("x", "text/plain");
    });
    http_.Start();
    RefusingDownload download;
    download.Setup(&queue_, http_.Url("/f"), target_);
    ASSERT_EQ(download.Start(1), "");
    download.Stop();
    DownloadMessage message;
    EXPECT_FALSE(queue_.TakeMessage(&message));
    // IsFinished still turns 1, so with a CanContinue that returns 0 it is this call, and not a
    // message, that tells the end.
    EXPECT_EQ(download.IsFinished(), 1);
    EXPECT_EQ(requests.load(), 0);
}

// The byte limit of one transfer: a larger file is refused whether the server
// announces its length or not, and an endless body is cut off at once.
TEST_F(HttpDownloadTest, ByteLimitRefusesLargerFiles) {
    constexpr uint64_t kLimit = 100 * 1024;
    // One byte over the limit, 102,401 in all, which is also the longest body the announced route
    // can serve, since it cuts its answer from this string.
    const std::string body = Pattern(kLimit + 1);
    const std::string piece = Pattern(8192);
    std::atomic<uint64_t> sent{0};
    http_.server().Get(R"(/announced/(\d+))",
                       [&](const httplib::Request& req, httplib::Response& res) {
                           res.set_content(body.substr(0, std::stoul(req.matches[1].str())),
                                           "application/octet-stream");
                       });
    http_.server().Get(
        R"(/chunked/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
            // size 0: an endless body
            const size_t size = std::stoul(req.matches[1].str());
            sent = 0;
            res.set_chunked_content_provider(
                "application/octet-stream", [&, size](size_t offset, httplib::DataSink& sink) {
                    if (size != 0 && offset >= size) {
                        sink.done();
                        return true;
                    }
                    // For 102,401 bytes this gives 12 full pieces and a last one of 4097. An
                    // endless body has no last piece and ends when a write fails, after the client
                    // has hung up, or when the server stops.
                    size_t n = size == 0 ? 8192 : std::min<size_t>(8192, size - offset);
                    if (http_.stopping() || !sink.write(piece.data(), n)) {
                        return false;
                    }
                    sent += n;
                    return true;
                });
        });
    http_.Start();
    struct Case {
        const char* kind; // "announced": Content-Length; "chunked": none
        uint64_t size;    // 0: an endless body
        uint64_t limit;
        bool refused;
    };
    const Case cases[] = {
        {"announced", kLimit + 1, kLimit, true},
        {"chunked", kLimit + 1, kLimit, true},
        {"chunked", 0, kLimit, true},
        {"announced", kLimit, kLimit, false}, // exactly the limit is fine
        {"chunked", kLimit, kLimit, false},
        {"announced", kLimit + 1, 0, false}, // no limit
    };
    for (const Case& c : cases) {
        const std::string path = "/" + std::string(c.kind) + "/" + std::to_string(c.size);
        SCOPED_TRACE(path + " limit " + std::to_string(c.limit));
        download_.Setup(&queue_, http_.Url(path), target_);
        // Setup clears the byte limit, so it must be set between Setup and Start. A limit of 0
        // means none.
        download_.SetByteLimit(c.limit);
        ASSERT_EQ(download_.Start(1), "");
        std::vector<DownloadMessage> messages = CollectUntilFinished(queue_);
        download_.Stop();
        if (!c.refused) {
            ExpectFinished(messages, DOWNLOAD_RESULT_OK, 0);
            EXPECT_EQ(ReadWholeFile(target_).size(), c.size);
            continue;
        }
        ExpectFinished(messages, DOWNLOAD_RESULT_READ, DOWNLOAD_DETAIL_TOO_LARGE);
        EXPECT_FALSE(FileExists(target_));
        if (std::string(c.kind) == "announced") {
            // Refused on the announced length, before any byte of the body.
            EXPECT_TRUE(Only(messages, WM_DOWNLOAD_STARTED).empty());
        }
        if (c.size == 0) {
            // The endless body was cut off soon after the limit.
            EXPECT_LT(sent.load(), 16u * 1024 * 1024);
        }
    }
    // A new transfer starts without a limit.
    download_.Setup(&queue_, http_.Url("/announced/" + std::to_string(kLimit + 1)), target_);
    ASSERT_EQ(download_.Start(1), "");
    ExpectFinished(CollectUntilFinished(queue_), DOWNLOAD_RESULT_OK, 0);
    download_.Stop();
}

} // namespace
