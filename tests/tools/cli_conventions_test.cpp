// Conventions of the command-line programs: --version and --help end at once
// with exit code 0, whatever the program otherwise requires; every error of
// the arguments is a usage error (exit code 2), whatever the parser makes of
// it; and kvtool's exit-code table reads the same in --help, the manual page
// and the README. (Each code's case is run in tests/tools/update_cmd_test.cpp.)
#include <gtest/gtest.h>

#include <map>
#include <sstream>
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
    {KVTOOL_PATH, "update --help", "--from-server"},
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

TEST(CommandLineConventions, ArgumentErrorsExitTwo) {
    TempDir dir;
    const char* const cases[] = {
        "",                                   // no command
        "bogus",                              // an unknown command
        "update --bogus",                     // an unknown option
        "info --device",                      // an option without its value
        "window send sys",                    // a missing argument
        "window send key 16",                 // a value the parser refuses
        "window raise --timeout 0",           // no time to wait at all
        "window send sys 16 --timeout -1",    // a negative time
        "check --timeout 0",                  // the same for the version file
        "check --timeout 99999",              // more than an hour
        "devices --timeout 0",                // and for the device's answer
        "update --package x.dkv --yes=maybe", // a flag with a value
        "pkg inspect",                        // a required file missing
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        ToolRun run = RunShellCommand("env KV_VERSION_HOST=127.0.0.1:1 TMPDIR=" + dir.path() +
                                          " " KVTOOL_PATH " " + args,
                                      dir.file("err.txt"));
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
}

// The rows "CODE MEANING" after `header` in `text`, up to the first line
// that is not one; `clean` undoes the markup of the document.
std::map<int, std::string> ExitRows(const std::string& text, const std::string& header) {
    std::map<int, std::string> rows;
    size_t at = text.find(header);
    if (at == std::string::npos) {
        return rows;
    }
    std::istringstream lines(text.substr(at + header.size()));
    std::string line;
    std::getline(lines, line); // the rest of the header's line
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" |");
        if (start == std::string::npos || line[start] < '0' || line[start] > '9') {
            if (rows.empty()) {
                continue; // a blank line or a table's head before the first row
            }
            break;
        }
        size_t end = line.find_first_not_of("0123456789", start);
        std::string meaning = line.substr(line.find_first_not_of(" |", end));
        while (!meaning.empty() && (meaning.back() == ' ' || meaning.back() == '|')) {
            meaning.pop_back();
        }
        rows[std::stoi(line.substr(start, end - start))] = meaning;
    }
    return rows;
}

// The manual page's rows: ".TP" / ".B N" / meaning, markup removed.
std::map<int, std::string> ManRows(const std::string& page) {
    std::map<int, std::string> rows;
    size_t at = page.find(".SH EXIT STATUS");
    std::istringstream lines(at == std::string::npos ? "" : page.substr(at));
    std::string line;
    std::getline(lines, line);
    int code = -1;
    while (std::getline(lines, line) && line.rfind(".SH", 0) != 0) {
        if (line.rfind(".B ", 0) == 0) {
            code = std::stoi(line.substr(3));
        } else if (code >= 0 && !line.empty() && line[0] != '.') {
            std::string text;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
                    continue; // \- is a plain hyphen here
                }
                text += line[i];
            }
            rows[code] = rows[code].empty() ? text : rows[code] + " " + text;
        }
    }
    return rows;
}

TEST(CommandLineConventions, TheExitCodeTableIsTheSameEverywhere) {
    TempDir dir;
    ToolRun help = RunShellCommand(KVTOOL_PATH " --help", dir.file("err.txt"));
    ASSERT_EQ(help.exitCode, 0);
    const std::map<int, std::string> table = ExitRows(help.out, "Exit codes:");
    ASSERT_EQ(table.size(), 11u) << help.out;
    EXPECT_EQ(table.begin()->first, 0);
    EXPECT_EQ(table.rbegin()->first, 10);
    // `kvtool update --help` shows the same table.
    ToolRun update = RunShellCommand(KVTOOL_PATH " update --help", dir.file("err.txt"));
    EXPECT_EQ(ExitRows(update.out, "Exit codes:"), table);
    EXPECT_EQ(ManRows(ReadWholeFile(KV_SOURCE_DIR "/resources/linux/man/kvtool.1")), table);
    EXPECT_EQ(ExitRows(ReadWholeFile(KV_SOURCE_DIR "/README.md"), "kvtool exit codes"), table);
}

} // namespace
