// --version and --help of the command-line programs: both end at once with
// exit code 0, whatever the program otherwise requires.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

struct Case {
    const char* program;
    const char* args;
    const char* expected; // printed on standard output
};

const Case kCases[] = {
    {KVTOOL_PATH, "--version", "kvtool " KV_VERSION_TEXT "\n"},
    {KVSIM_PATH, "--version", "kvsim " KV_VERSION_TEXT "\n"},
    {KVTOOL_PATH, "version", "kvtool " KV_VERSION_TEXT "\n"},
    {KVTOOL_PATH, "--help", "Usage:"},
    {KVSIM_PATH, "--help", "--socket"},
};

TEST(CommandLineConventions, VersionAndHelpExitZero) {
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        ToolRun run = RunShellCommand(std::string(c.program) + " " + c.args, dir.file("err.txt"));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    }
}

} // namespace
