// kvtool: the command-line face of the updater library.
#include <CLI/CLI.hpp>

#include "tools/kvtool/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"kvtool: device information, settings, package files and updates "
                 "for the Corvella/Tinhound GPS camera devices"};
    app.set_version_flag("--version", "kvtool " KV_VERSION_TEXT, "print the version and exit");
    app.require_subcommand(1);
    app.footer(KvtoolExitCodeFooter());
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
        // A command's own ending keeps its code; --help and --version end
        // with 0; every error of the arguments is a usage error, whatever
        // number the parser gives it.
        const int code = app.exit(e);
        if (e.get_name() == "RuntimeError" || code == KVTOOL_OK) {
            return code;
        }
        return KVTOOL_USAGE;
    } catch (const CommandExit& e) {
        return e.code;
    }
    return KVTOOL_OK;
}
