// kvtool: the command-line face of the updater library.
#include <CLI/CLI.hpp>

#include "core/console.h"
#include "tools/kvtool/commands.h"

int main(int argc, char** argv) {
    Console_start(&argc, &argv);
    CLI::App app{"kvtool: device information, settings, package files and updates "
                 "for the Corvella/Tinhound GPS camera devices"};
    app.set_version_flag("--version", "kvtool " KV_VERSION_TEXT, "print the version and exit");
    app.require_subcommand(1);
    AddVersionCommand(app);
    AddPkgCommands(app);
    AddNetCommands(app);
    AddDevicesCommands(app);
    AddDeviceCommands(app);
    AddConfigCommands(app);
    AddUpdateCommand(app);
    AddVerifyCommand(app);
    AddWindowCommands(app);
    AddPkgDemoCommand(*app.get_subcommand("pkg"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const CommandExit& e) {
        return e.code;
    }
    return KVTOOL_OK;
}
