// ChildProcess on POSIX systems: posix_spawn with the output on a pipe, the
// input from /dev/null and the errors into a file; signals by kill.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tests/support/temp_dir.h"

// Starts a program with its output on a pipe, gathers that output into `out` and reaps the program
// for its exit code. The constructor sets pid_ and out_, ReadSome appends one chunk per call, and
// Wait loops on it before it reaps. A pid_ above 0 stands for a process not yet reaped, so Signal,
// Wait and the destructor test it first. RunShellCommand uses none of this and goes through popen.
extern char** environ;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv, const std::string& errFile)
    : errFile_(errFile) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the program; the dup2 onto descriptor 1 below
    // makes a copy that stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // The pointers lead into argStrings, which must not grow or go away before posix_spawn has
    // returned.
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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (!errFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With this copy left open, read would never report the end of the output. After a failed
    // start it makes the first read end at once.
    close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
    if (out_ >= 0) {
        close(out_);
    }
}

bool ChildProcess::ReadSome(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        // Short slices let the deadline be checked again. A hang-up also counts as ready, and read
        // then returns 0.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    return false;
}

bool ChildProcess::CanSendStopRequests() { return true; }

void ChildProcess::Signal(int sig) {
    if (pid_ > 0) {
        kill(pid_, sig);
    }
}

int ChildProcess::Wait() {
    // Draining comes before waitpid: a program blocked on a full pipe would never exit.
    while (ReadSome(60)) {
    }
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    // The system may give a reaped pid to another process, so Signal and the destructor must no
    // longer use it.
    pid_ = -1;
    if (!errFile_.empty()) {
        err = ReadWholeFile(errFile_);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolRun RunShellCommand(const std::string& command, const std::string& errFile) {
    ToolRun r{-1, "", ""};
    std::string line = command + " </dev/null 2>" + errFile;
    FILE* p = popen(line.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadWholeFile(errFile);
    return r;
}
