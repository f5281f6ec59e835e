/*
 * Registers a subcommand whose callback prints the version text to standard output.
 */
#include <cstdio>

#include "tools/kvtool/commands.h"

void AddVersionCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("version", "print the tool's version");
    cmd->callback([] { std::printf("kvtool %s\n", KV_VERSION_TEXT); });
}
