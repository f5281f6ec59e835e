// Download throughput of CHttpDownload against the curl command-line tool:
// the same 64 MiB file from the same loopback server, in the same run.
//
//   build/bench/download_bench
//
// Both write the file into a fresh temporary folder; bytes_per_second is the
// figure to compare, and the ratio of their times is printed at the end.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_ratios.h"
#include "net/download_queue.h"
#include "net/http_download.h"

// Times two ways of fetching one generated file over loopback: CHttpDownload inside this process
// and curl as a spawned child. Both benchmarks share the server that Server() builds on first use,
// write to their own target name, and accept a run only if its result code and the size on disk
// are right. Summary finds the two times by benchmark name, so names and registrations must change
// together.
extern char** environ;

namespace {

constexpr size_t kFileSize = 64u << 20;

// One loopback server for the whole run, serving kFileSize bytes at /big.bin.
class BenchServer {
public:
    BenchServer() : body_(kFileSize, '\0') {
        // The cast keeps bits 24 to 31 of the product, so the body is varied yet the same in every
        // run: i = 1 gives 0x9E, i = 2 gives 0x3C.
        for (size_t i = 0; i < body_.size(); ++i) {
            body_[i] = static_cast<char>((i * 2654435761u) >> 24);
        }
        server_.Get("/big.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // One call hands over at most 256 KiB; httplib calls
                                         // again with a higher offset until the length is served,
                                         // 256 calls for the 64 MiB.
                                         size_t n = std::min<size_t>(length, 256 * 1024);
                                         return sink.write(body_.data() + offset, n);
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        char pattern[] = "/tmp/kvbench-XXXXXX";
        const char* made = mkdtemp(pattern);
        dir_ = made != nullptr ? made : "/tmp";
    }
    ~BenchServer() {
        // httplib's stop() does nothing before the server runs. Without this wait the thread could
        // start listening afterwards and join() would block for good.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server_.stop();
        thread_.join();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }
    std::string Target(const char* name) const { return dir_ + "/" + name; }

private:
    std::string body_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::string dir_;
};

BenchServer& Server() {
    static BenchServer server;
    return server;
}

// A missing file counts as 0 bytes, which never equals kFileSize, so the callers treat it as a
// failed download.
uint64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void BM_CHttpDownload(benchmark::State& state) {
    BenchServer& server = Server();
    const std::string target = server.Target("chttp.bin");
    DownloadMessageQueue queue;
    CHttpDownload download;
    uint64_t messages = 0;
    for (auto _ : state) {
        download.Setup(&queue, server.Url(), target);
        if (!download.Start(1).empty()) {
            state.SkipWithError("Start failed");
            break;
        }
        DownloadMessage message;
        // Overwritten by the wParam of the finished message; if none is queued, 99 is what gets
        // compared with DOWNLOAD_RESULT_OK.
        uintptr_t code = 99;
        while (queue.TakeMessage(&message)) {
            ++messages;
            if (message.message == WM_DOWNLOAD_FINISHED) {
                code = message.wParam;
            }
        }
        download.Stop();
        if (code != DOWNLOAD_RESULT_OK || FileSize(target) != kFileSize) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    // kAvgIterations divides the total by the iteration count: 640 messages over 5 downloads show
    // as 128.
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
}

void BM_CurlTool(benchmark::State& state) {
    BenchServer& server = Server();
    const std::string target = server.Target("curl.bin");
    const std::string url = server.Url();
    for (auto _ : state) {
        const char* argv[] = {"curl", "-s", "-o", target.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        // The p variant looks curl up in PATH, and environ hands the child this process's
        // environment. Process start is part of the measured time.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("cannot run curl");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // WEXITSTATUS has meaning only after a normal exit, hence the order. Without -f curl exits
        // with 0 even on an HTTP error page, which the size check catches.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || FileSize(target) != kFileSize) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Wall time is needed because curl works in another process, whose CPU time this thread's clock
// would miss.
BENCHMARK(BM_CHttpDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void Summary(const BenchTimes& t) {
    // MinTime(2.0) and UseRealTime() add the suffixes "/min_time:2.000" and "/real_time" to the
    // registered names; changing either setting means changing these strings.
    t.PrintRatio("64 MiB download: CHttpDownload / the curl tool",
                 "BM_CHttpDownload/min_time:2.000/real_time",
                 "BM_CurlTool/min_time:2.000/real_time");
}

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, Summary); }
