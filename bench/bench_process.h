// Running another program from a benchmark and measuring it: its exit
// status, its own peak resident size and the CPU time it used.
//
// The peak resident size that wait4 gives for a child of a process would not
// be the child's own: across exec the kernel keeps the larger of the old and
// the new address space's high-water marks, and a child of posix_spawn starts
// in the benchmark's address space (packages, buffers). So a benchmark runs
// itself with kMeasureSwitch, small and fresh, and that copy starts the
// program and writes "status peakKiB cpuSeconds" into a file:
//   BENCH --measure-child RESULT ERRORS PROGRAM ARGS...
// A benchmark's main() hands that switch to MeasureChild first.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

inline constexpr char kMeasureSwitch[] = "--measure-child";

// What a measured program used.
struct ChildUsage {
    int status = -1;  // exit status, 128 + signal when killed, -1 when it did not run
    long peakKiB = 0; // its peak resident size
    double cpu = 0;   // user and system CPU seconds of all its threads
};

// The environment of this process as NAME=value entries.
inline std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    return env;
}

// `env` with NAME=value put in place of what it had for NAME.
inline std::vector<std::string> WithVariable(std::vector<std::string> env, const std::string& name,
                                             const std::string& value) {
    const std::string prefix = name + "=";
    for (auto it = env.begin(); it != env.end();) {
        it = it->rfind(prefix, 0) == 0 ? env.erase(it) : it + 1;
    }
    env.push_back(prefix + value);
    return env;
}

// A program given by an environment variable, else the one the build made.
inline std::string ProgramPath(const char* variable, const char* built) {
    const char* env = std::getenv(variable);
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return built;
}

// Starts `args` with `env`, its standard output and error into the files
// named. Returns its pid, -1 when it could not be started.
inline pid_t SpawnProgram(std::vector<std::string> args, std::vector<std::string> env,
                          const char* out, const char* err) {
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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for `pid`: its status and what it used.
inline ChildUsage WaitForProgram(pid_t pid) {
    ChildUsage usage;
    int status = 0;
    struct rusage r;
    if (pid <= 0 || wait4(pid, &status, 0, &r) != pid) {
        return usage;
    }
    usage.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usage.peakKiB = r.ru_maxrss;
    usage.cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    return usage;
}

inline ChildUsage SpawnAndWait(std::vector<std::string> args, std::vector<std::string> env,
                               const char* out, const char* err) {
    return WaitForProgram(SpawnProgram(std::move(args), std::move(env), out, err));
}

// The measuring copy's part (argv[1] is kMeasureSwitch).
inline int MeasureChild(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    ChildUsage usage = SpawnAndWait(std::vector<std::string>(argv + 4, argv + argc), Environment(),
                                    "/dev/null", argv[3]);
    std::FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) {
        return 1;
    }
    std::fprintf(f, "%d %ld %.6f\n", usage.status, usage.peakKiB, usage.cpu);
    return std::fclose(f) == 0 ? 0 : 1;
}

// Runs `args` through a measuring copy of this program, with `env`; the
// copy's result file goes into `folder`.
inline ChildUsage MeasureProgram(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, const std::string& folder) {
    ChildUsage usage;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return usage;
    }
    self[n] = '\0';
    const std::string result = folder + "/measure.result";
    const std::string errors = folder + "/measure.err";
    std::vector<std::string> measured = {self, kMeasureSwitch, result, errors};
    measured.insert(measured.end(), args.begin(), args.end());
    if (SpawnAndWait(measured, env, "/dev/null", "/dev/null").status != 0) {
        return usage;
    }
    std::FILE* f = std::fopen(result.c_str(), "r");
    if (f == nullptr ||
        std::fscanf(f, "%d %ld %lf", &usage.status, &usage.peakKiB, &usage.cpu) != 3) {
        usage.status = -1;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return usage;
}
