// The options morvane answers before any window opens. The window itself
// takes no options of its own; Qt's (-platform, -display, ...) go to Qt.
#pragma once

// -h/--help and --version: prints the text to standard output, sets
// `*exitCode` to 0 and returns true; false when neither is given.
bool HandleInfoOptions(int argc, char** argv, int* exitCode);

// The help text of morvane.
const char* MorvaneHelpText();
