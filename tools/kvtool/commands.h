// Command groups of kvtool. Each Add*Commands registers its subcommands on the
// application; main() calls them in the order they appear in --help.
#pragma once

// Only the files that define commands include CLI11 (through this header).
#include <CLI/CLI.hpp>

#include "tools/kvtool/exit_codes.h"

struct DeviceOptions;

// Registers --device PATH and -v/--verbose (device-layer log lines on stderr)
// (tools/kvtool/device_cmd.cpp).
void AddDeviceOptions(CLI::App* command, DeviceOptions& options);

void AddVersionCommand(CLI::App& app);
// pkg inspect FILE [--json], pkg build MANIFEST OUT (tools/kvtool/pkg_cmd.cpp).
void AddPkgCommands(CLI::App& app);
void AddNetCommands(CLI::App& app); // check, serve
// pkg merge FILE (--provinces LIST | --all) --out BLOCK, added to the pkg group
// (tools/kvtool/pkg_merge_cmd.cpp).
void AddPkgMergeCommand(CLI::App& pkg);
// info [--device PATH] [--json], report FILE [--device PATH] (tools/kvtool/device_cmd.cpp).
void AddDeviceCommands(CLI::App& app);
// config show|set [--device PATH] ... (tools/kvtool/config_cmd.cpp).
void AddConfigCommands(CLI::App& app);
// devices [--json], watch (tools/kvtool/devices_cmd.cpp).
void AddDevicesCommands(CLI::App& app);
// update [--device PATH] [--package FILE | --from-server] [--provinces LIST] [--yes]
// (tools/kvtool/update_cmd.cpp).
void AddUpdateCommand(CLI::App& app);
// verify --package FILE [--provinces LIST] [--device PATH]
// (tools/kvtool/verify_cmd.cpp).
void AddVerifyCommand(CLI::App& app);
// pkg demo DIR [--base-url URL]: the demo package, its ZIP and version file,
// added to the pkg group (tools/kvtool/pkg_demo_cmd.cpp).
void AddPkgDemoCommand(CLI::App& pkg);
// window send sys|cmd ID, window raise [--timeout S] (tools/kvtool/window_cmd.cpp).
void AddWindowCommands(CLI::App& app);

// A command ends with a non-zero exit code by throwing CLI::RuntimeError(code)
// (or, outside the command files, CommandExit{code}) from its callback after
// printing its one-line error to stderr; main() turns it into the exit code
// without further output.
