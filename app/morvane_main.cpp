// morvane: the desktop window of the updater.
#include "app/morvane_app.h"
#include "app/morvane_options.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (HandleInfoOptions(argc, argv, &exitCode)) {
        return exitCode;
    }
    CMorvaneApp app;
    return app.Run(argc, argv);
}
