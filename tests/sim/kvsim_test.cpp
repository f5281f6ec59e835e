// The kvsim program: its help, a run in the foreground, the clean stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common_z85/kv_protocol.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs kvsim with `args`, output to `outFile`; returns its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile) {
    pid_t pid = fork();
    if (pid == 0) {
        // Mode "w" empties the file first, so after each run it holds the output of that run
        // alone, even when tests reuse the name.
        FILE* out = std::freopen(outFile.c_str(), "w", stdout);
        (void)out;
        // Error output joins the same file, so the tests find usage errors and normal output in
        // one place.
        dup2(fileno(stdout), STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KVSIM_PROGRAM));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv takes the end of the arguments from this null pointer. The other entries point
        // into `args`, which stays alive in the child until the program is replaced.
        argv.push_back(nullptr);
        execv(KVSIM_PROGRAM, argv.data());
        // Reached only when execv failed. _exit ends the child without running the exit handlers
        // or flushing the buffers it copied from the test process.
        _exit(127);
    }
    return pid;
}

// Waits for the exit status, at most `seconds`; -1 on time-out (the child is killed).
int WaitExit(pid_t pid, int seconds = 60) {
    // Polls every 10 ms, so the default of 60 seconds makes 6000 rounds.
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // An end by signal becomes 128 plus its number, for example 143 for SIGTERM, so it
            // cannot pass for the clean exit 0 that the tests expect.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child is killed and then reaped, so a time-out leaves neither a running program nor a
    // zombie behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Waits until the path exists or, with `present` false, until it is gone; false on time-out. lstat
// looks at the name itself and does not follow a link.
bool WaitForPath(const std::string& path, bool present, int seconds = 60) {
    for (int i = 0; i < seconds * 100; ++i) {
        struct stat st;
        if ((lstat(path.c_str(), &st) == 0) == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Sends the boot version query; the reply value, or -1.
int64_t AskBootVersion(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short, so the path stays terminated; a
    // longer path would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int64_t value = -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        CommandBlock block;
        CommandBlock_build(&block, CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2, 0, 0, 0);
        uint8_t report[REPORT_SIZE];
        CommandReport_build(report, &block);
        // MSG_NOSIGNAL makes a closed peer a failed send instead of a SIGPIPE that would end the
        // test program. The receive has no time limit of its own.
        if (send(fd, report, sizeof(report), MSG_NOSIGNAL) == REPORT_SIZE &&
            recv(fd, report, sizeof(report), 0) == REPORT_SIZE) {
            value = LoadLe32(report + 1 + 6);
        }
    }
    close(fd);
    return value;
}

// The list is kept by hand, so a new option has to be added here as well. The names without dashes
// are values for --fault.
TEST(Kvsim, HelpNamesEveryOption) {
    TempDir dir;
    pid_t pid = Spawn({"--help"}, dir.file("out"));
    ASSERT_EQ(WaitExit(pid), 0);
    std::string help = ReadWholeFile(dir.file("out"));
    for (const char* option :
         {"--socket", "--flash", "--flash-size", "--boot-version", "--quiet", "--fault",
          "--fault-command", "--fault-skip", "--fault-times", "--fault-value", "no-reply",
          "close-after", "slow-reply", "--storage-dir", "--usb-timing", "--usb-frame-us",
          "--usb-reports-per-frame", "--usb-reply-frames", "--device-image"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// The appearance of the socket is the sign that the program is ready, so the query waits for it.
// SIGTERM must lead to an ordinary exit with status 0, not to an end by signal.
TEST(Kvsim, RunsUntilTerminatedAndRemovesItsSocket) {
    TempDir dir;
    std::string socket = dir.file("dev.sock");
    pid_t pid = Spawn({"--socket", socket, "--boot-version", "1050", "--flash-size", "1MiB",
                       "--flash", dir.file("flash.bin")},
                      dir.file("out"));
    ASSERT_TRUE(WaitForPath(socket, true));
    EXPECT_EQ(AskBootVersion(socket), 1050);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_TRUE(WaitForPath(socket, false, 1));
    // Read after the exit, when the program's buffered output has reached the file.
    std::string out = ReadWholeFile(dir.file("out"));
    EXPECT_NE(out.find("boot version 1050: ok"), std::string::npos) << out;
    EXPECT_EQ(ReadWholeFile(dir.file("flash.bin")).size(), 1024u * 1024);
}

TEST(Kvsim, UsbTimingIsAnnouncedAndTheDeviceAnswers) {
    TempDir dir;
    std::string socket = dir.file("dev.sock");
    // Only the frame length is set; the other numbers in the announcement below, one report per
    // frame and one frame until the reply, are the defaults.
    pid_t pid =
        Spawn({"--socket", socket, "--usb-timing", "--usb-frame-us", "2000"}, dir.file("out"));
    ASSERT_TRUE(WaitForPath(socket, true));
    EXPECT_EQ(AskBootVersion(socket), 1046);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    std::string out = ReadWholeFile(dir.file("out"));
    EXPECT_NE(out.find("USB timing: 1 report(s) of 64 bytes per 2000 us frame each way, a reply 1 "
                       "frame(s) after its request"),
              std::string::npos)
        << out;
}

TEST(Kvsim, BadValuesEndWithAUsageError) {
    TempDir dir;
    // The empty row lacks even a socket path. The others name one and then add a value or a
    // combination that has to be refused.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--socket", dir.file("s"), "--flash-size", "5000"},
        {"--socket", dir.file("s"), "--fault", "explode"},
        {"--socket", dir.file("s"), "--fault", "status", "--fault-command", "jump"},
        {"--socket", dir.file("s"), "--usb-timing", "--usb-frame-us", "0"},
        {"--socket", dir.file("s"), "--usb-timing", "--usb-reports-per-frame", "0"},
        {"--socket", dir.file("s"), "--usb-frame-us", "500"}, // needs --usb-timing
    };
    for (const auto& args : cases) {
        pid_t pid = Spawn(args, dir.file("out"));
        int code = WaitExit(pid);
        EXPECT_NE(code, 0);
        // -1 is WaitExit's time-out: a program that accepted the values and kept running must not
        // pass as a refusal.
        EXPECT_NE(code, -1);
    }
    // Looked at after all the runs, since none of them may have created the socket.
    struct stat st;
    EXPECT_NE(lstat(dir.file("s").c_str(), &st), 0);
}

TEST(Kvsim, PresetsAreListedAndChecked) {
    TempDir dir;
    pid_t pid = Spawn({"--help"}, dir.file("out"));
    ASSERT_EQ(WaitExit(pid), 0);
    std::string help = ReadWholeFile(dir.file("out"));
    for (const char* name : {"--preset", "blank", "p502-l5", "p502-l4", "p502-l3", "p16-l3",
                             "p16-l2", "p16-l1", "fixed-l2"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
    // One unknown preset, and one known preset together with a flash size it does not accept.
    const std::vector<std::vector<std::string>> bad = {
        {"--socket", dir.file("s"), "--preset", "p99"},
        {"--socket", dir.file("s"), "--preset", "fixed-l2", "--flash-size", "1MiB"},
    };
    for (const auto& args : bad) {
        // Here the status must be exactly 2. args[3] is the preset name, so each row needs at
        // least four entries.
        EXPECT_EQ(WaitExit(Spawn(args, dir.file("out"))), 2) << args[3];
        EXPECT_NE(ReadWholeFile(dir.file("out")).find("--preset"), std::string::npos);
    }
}

TEST(Kvsim, APresetIsInTheFlashFileBeforeTheSocketAppears) {
    TempDir dir;
    std::string socket = dir.file("dev.sock");
    pid_t pid = Spawn(
        {"--socket", socket, "--quiet", "--preset", "p16-l2", "--flash", dir.file("flash.bin")},
        dir.file("out"));
    ASSERT_TRUE(WaitForPath(socket, true));
    // Stopped as soon as the socket is seen and without sending a command, so whatever the flash
    // file holds was put there by the start itself.
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    std::string flash = ReadWholeFile(dir.file("flash.bin"));
    // No --flash-size was given, so the size comes from the program. The check is fatal because
    // substr throws when its start lies beyond the end of the string.
    ASSERT_EQ(flash.size(), 8u * 1024 * 1024);
    EXPECT_EQ(flash.substr(0x16000 + 8, 4), "KQ12"); // boardId of the MainSetting
    EXPECT_EQ(flash.substr(0x18000, 17), "Corvella/Tinhound");
    // --quiet does not suppress the line that names the preset.
    EXPECT_NE(ReadWholeFile(dir.file("out")).find("preset p16-l2"), std::string::npos);
}

} // namespace

TEST(Kvsim, InStorageModeTheSocketAppearsOnceTheSwitchFileIsWritten) {
    TempDir dir;
    std::string socket = dir.file("dev.sock");
    std::string drive = dir.file("drive");
    ASSERT_EQ(mkdir(drive.c_str(), 0700), 0);
    pid_t pid = Spawn({"--socket", socket, "--storage-dir", drive}, dir.file("out"));
    // Wait until it runs, then check that no socket is there yet.
    bool running = false;
    // At most 6000 rounds of 10 ms, one minute. The file is read again each round because the line
    // shows up only once the program has flushed it.
    for (int i = 0; i < 6000 && !running; ++i) {
        running = ReadWholeFile(dir.file("out")).find("storage mode") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running) << ReadWholeFile(dir.file("out"));
    EXPECT_TRUE(WaitForPath(socket, false, 1));
    // The file is written while the program runs; this write is what makes the socket appear.
    WriteWholeFile(drive + "/" + KV_STORAGE_SWITCH_FILE, KV_STORAGE_SWITCH_TEXT);
    ASSERT_TRUE(WaitForPath(socket, true));
    EXPECT_EQ(AskBootVersion(socket), 1046);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_TRUE(WaitForPath(socket, false, 1));

    // A storage folder that is not there is a usage error.
    pid = Spawn({"--socket", socket, "--storage-dir", dir.file("missing")}, dir.file("out"));
    int code = WaitExit(pid);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
}
