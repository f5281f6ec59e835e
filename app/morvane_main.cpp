// morvane: the desktop window of the updater.
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/morvane_app.h"
#include "app/morvane_options.h"
#include "app/ui_language.h"

namespace {

// The window's texts are Chinese. Qt hands the caption to the X server both
// as UTF-8 and as text of the locale (the ICCCM name that older window
// managers and tools read): in the C locale that second form comes out as
// garbage. Without a UTF-8 locale of the user's, the character type becomes
// C.UTF-8 (always there on Debian) in the environment, where Qt's own
// setlocale finds it; the other categories stay the user's.
void UseUtf8Characters() {
    if (std::setlocale(LC_ALL, "") == nullptr) {
        return; // a locale that does not exist: Qt says so itself
    }
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) {
        return;
    }
    const char* all = std::getenv("LC_ALL");
    if (all != nullptr && *all != '\0') {
        // LC_ALL wins over every category: keep its value as the default.
        setenv("LANG", all, 1);
        unsetenv("LC_ALL");
    }
    setenv("LC_CTYPE", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "");
}

} // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (HandleInfoOptions(argc, argv, &exitCode)) {
        return exitCode;
    }
    std::optional<UiLanguage> chosen;
    std::string error;
    if (TakeLanguageOption(argc, argv, &chosen, &error) < 0) {
        std::fprintf(stderr, "morvane: %s; see morvane --help\n", error.c_str());
        return 2;
    }
    // Read before UseUtf8Characters changes the locale's variables.
    const UiLanguage language = chosen.value_or(UiLanguageFromEnvironment());
    UseUtf8Characters();
    CMorvaneApp app;
    return app.Run(argc, argv, language);
}
