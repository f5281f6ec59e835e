// Programs run by a benchmark, with their own peak memory.
//
// The peak resident size that wait4 gives for a child of the benchmark would
// not be the child's own: across exec the kernel keeps the larger of the old
// and the new address space's high-water marks, and a child of posix_spawn
// starts in the benchmark's address space (packages, buffers, simulated
// devices). So the benchmark runs itself with BENCH_MEASURE_SWITCH, small and
// fresh, and that copy starts the program and writes "status peakKiB" into a
// file:
//   BENCHMARK --measure-child RESULT ERRORS PROGRAM ARGS...
// A benchmark's main() hands that command line to MeasureChild first.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

inline constexpr char BENCH_MEASURE_SWITCH[] = "--measure-child";

// Starts `args` with `env`, its standard output and error into the files
// named, and waits: the exit status (128 + signal when killed), -1 when it
// could not be started; its peak resident size (KiB) goes to `peakKiB`.
inline int SpawnAndWait(std::vector<std::string> args, std::vector<std::string> env,
                        const char* out, const char* err, long* peakKiB) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        return -1;
    }
    *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// This process's environment, "NAME=value" each.
inline std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    return env;
}

// The copy's work: argv = {self, BENCH_MEASURE_SWITCH, RESULT, ERRORS, PROGRAM, ARGS...}.
inline int MeasureChild(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    long peak = 0;
    int status = SpawnAndWait(std::vector<std::string>(argv + 4, argv + argc), Environment(),
                              "/dev/null", argv[3], &peak);
    std::FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) {
        return 1;
    }
    std::fprintf(f, "%d %ld\n", status, peak);
    return std::fclose(f) == 0 ? 0 : 1;
}

// Runs `command` (program and arguments) through a fresh copy of this
// benchmark with `env`; its standard error goes to `errors`, `result` is a
// scratch file. The program's exit status (-1 when it could not be run) and
// its own peak resident size in KiB.
inline int RunMeasured(const std::vector<std::string>& command, const std::vector<std::string>& env,
                       const std::string& result, const std::string& errors, long* peakKiB) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return -1;
    }
    self[n] = '\0';
    std::vector<std::string> args = {self, BENCH_MEASURE_SWITCH, result, errors};
    args.insert(args.end(), command.begin(), command.end());
    long measurer = 0;
    if (SpawnAndWait(args, env, "/dev/null", "/dev/null", &measurer) != 0) {
        return -1;
    }
    std::FILE* f = std::fopen(result.c_str(), "r");
    int status = -1;
    if (f == nullptr || std::fscanf(f, "%d %ld", &status, peakKiB) != 2) {
        status = -1;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return status;
}

// The program at `built`, or the one the environment variable names.
inline std::string ProgramPath(const char* variable, const char* built) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : built;
}
