/*
 * Answers the help and version requests straight from the command line, before any application
 * object exists, so both work without a display. The program's main function calls
 * HandleInfoOptions first: true makes it return the stored exit code at once, false lets it go on
 * to the language option and the window. No state is kept between calls.
 */
#include "app/morvane_options.h"

#include <cstdio>
#include <cstring>

#ifndef KV_VERSION_TEXT
// Used only when the build does not define the macro itself. A definition from outside must also
// be a string literal, because it is printed through %s.
#define KV_VERSION_TEXT "4.25"
#endif

const char* MorvaneHelpText() {
    // One literal joined from adjacent pieces: it has static storage, so callers never free it.
    return "Usage: morvane [Qt options]\n"
           "\n"
           "The updater and configurator window for Corvella/Tinhound GPS camera devices:\n"
           "it follows the device as it is plugged in and out, updates its data from the\n"
           "version server or a local .dkv package, and edits its settings.\n"
           "\n"
           "Options:\n"
           "  -h, --help          show this help and exit\n"
           "  --version           show the version and exit\n"
           "  --lang zh|en        the window's language: zh Chinese, en English\n"
           "\n"
           "Qt options (taken by Qt, with one or two dashes):\n"
           "  -platform NAME      the window system: xcb (X11), wayland, offscreen\n"
           "  -display DISPLAY    the X display to open (xcb), as $DISPLAY\n"
           "  -style NAME         the widget style\n"
           "\n"
           "One copy per user: the running window holds the lock KV_APP_ONE_HANDLE.lock and\n"
           "listens on the socket KV_APP_ONE_HANDLE.sock in $XDG_RUNTIME_DIR (else in the\n"
           "private temporary folder $TMPDIR/morvane-<uid>/). Starting morvane again brings\n"
           "the running window to the front (also when it is minimised) and ends with exit\n"
           "code 0. kvtool window sends the window its service commands:\n"
           "  kvtool window send sys 16      the about box\n"
           "  kvtool window send sys 10000   save the device information report\n"
           "  kvtool window send sys 10001   save the device's server data area\n"
           "  kvtool window send cmd 10000   save the device information report\n"
           "  kvtool window raise            bring the window to the front\n"
           "\n"
           "Language: without --lang the window follows the locale, as LANGUAGE, LC_ALL,\n"
           "LC_MESSAGES and LANG say (in that order; LANGUAGE only for a locale other than\n"
           "C): Chinese for a Chinese locale (zh_CN.UTF-8), English otherwise. Qt's own\n"
           "buttons and dialogs follow it.\n"
           "\n"
           "Environment: KV_SIM_DIR (folder of simulated devices), KV_VERSION_HOST and\n"
           "KV_VERSION_HOST2 (version servers), KV_HID_TIMEOUT_MS, TMPDIR.\n";
}

bool HandleInfoOptions(int argc, char** argv, int* exitCode) {
    // Starts after the program name, and the first match wins: "--version --help" prints only the
    // version. Other arguments are passed over without an error and stay in argv for the later
    // parsers.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            // Written with fputs, not as a printf format, so a percent sign in the help text would
            // need no escaping.
            std::fputs(MorvaneHelpText(), stdout);
            *exitCode = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("morvane %s\n", KV_VERSION_TEXT);
            *exitCode = 0;
            return true;
        }
    }
    // Here *exitCode is still as the caller set it.
    return false;
}
