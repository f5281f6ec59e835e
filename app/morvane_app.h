// The application object: at most one tool window per user, and the main
// window for the life of the program.
#pragma once

#include "app/ui_language.h"
#include "window_channel/instance_claim.h"

class CMorvaneApp {
public:
    // The whole program after its information options (app/morvane_options.h):
    // claims the instance before any window opens; a second copy asks the
    // running tool to come to the front and ends. The first copy runs the
    // main window modally until it closes, in `language`. Returns the exit
    // code.
    int Run(int& argc, char** argv, UiLanguage language);

private:
    // The second copy's part: bring the running tool to the front. The copy
    // ends with 0 whether or not the running one answers in time; when it has
    // ended meanwhile, the claim is taken here instead (true: run the window).
    bool ActivateRunningTool();
    // The first copy's part: the application object and the main window.
    int InitInstance(int& argc, char** argv, UiLanguage language);

    InstanceClaim claim_; // held for the whole life of the window
};
