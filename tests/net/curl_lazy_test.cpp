// libcurl opened at the first download (net/curl_lazy.cpp), as the window
// links it: not loaded before, loaded by the first download, and, where it
// cannot be had, every download fails at its start and posts nothing. This
// program also runs the whole download suite through it (CMakeLists.txt).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "net/download_queue.h"
#include "net/http_download.h"
#include "tests/net/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

// Set in the copy of this program that runs with a libcurl.so.4 that has
// none of libcurl's functions (KV_TEST_NO_CURL_DIR first on its library path).
const char kWithoutLibcurl[] = "KV_TEST_WITHOUT_LIBCURL";

bool LibcurlLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libcurl.so") != std::string::npos &&
            line.find(KV_TEST_NO_CURL_DIR) == std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(CurlLazy, LibcurlIsOpenedByTheFirstDownloadOnly) {
    if (std::getenv(kWithoutLibcurl) != nullptr) {
        GTEST_SKIP() << "the copy without libcurl";
    }
    LoopbackServer http;
    http.server().Get("/f", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("body", "text/plain");
    });
    http.Start();
    TempDir dir;
    DownloadMessageQueue queue;
    CHttpDownload download;
    download.Setup(&queue, http.Url("/f"), dir.file("f"));
    EXPECT_FALSE(LibcurlLoaded());
    ASSERT_EQ(download.Start(1), "");
    download.Stop();
    EXPECT_TRUE(LibcurlLoaded());
    DownloadMessage message;
    uintptr_t code = 99;
    while (queue.TakeMessage(&message)) {
        if (message.message == WM_DOWNLOAD_FINISHED) {
            code = message.wParam;
        }
    }
    EXPECT_EQ(code, static_cast<uintptr_t>(DOWNLOAD_RESULT_OK));
}

// Runs in a copy of this program whose libcurl.so.4 has no libcurl in it.
TEST(CurlLazy, WithoutLibcurlEveryDownloadFailsAtItsStart) {
    if (std::getenv(kWithoutLibcurl) == nullptr) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("LD_LIBRARY_PATH", KV_TEST_NO_CURL_DIR, 1);
            setenv(kWithoutLibcurl, "1", 1);
            execl("/proc/self/exe", "curl_lazy_copy",
                  "--gtest_filter=CurlLazy.WithoutLibcurlEveryDownloadFailsAtItsStart",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy without libcurl failed (its output above)";
        return;
    }
    LoopbackServer http;
    http.server().Get("/f", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("body", "text/plain");
    });
    http.Start();
    TempDir dir;
    DownloadMessageQueue queue;
    for (int32_t inCallingThread : {1, 0}) {
        CHttpDownload download;
        download.Setup(&queue, http.Url("/f"), dir.file("f"));
        EXPECT_EQ(download.Start(inCallingThread), "Failed to initialise libcurl\n");
        download.Stop();
    }
    DownloadMessage message;
    EXPECT_FALSE(queue.TakeMessage(&message));
    struct stat st;
    EXPECT_NE(stat(dir.file("f").c_str(), &st), 0);
    // The functions themselves give libcurl's own failures.
    EXPECT_EQ(curl_easy_init(), nullptr);
    EXPECT_EQ(curl_url(), nullptr);
    EXPECT_EQ(curl_multi_init(), nullptr);
    EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_FAILED_INIT);
    curl_easy_cleanup(nullptr);
    curl_slist_free_all(nullptr);
}

} // namespace
