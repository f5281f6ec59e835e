// The language the window speaks: Chinese, its own language, or English.
// It is chosen once at start: `--lang zh|en` on the command line, else the
// user's locale as gettext reads the environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG): Chinese for a Chinese locale, English otherwise.
//
// InstallUiLanguage puts the translations of that language into the running
// application: Qt's own (the standard buttons and dialogs, qtbase_zh_CN.qm
// from Qt's translations folder) for Chinese, the window's English
// translation (app/translations/morvane_en.ts, compiled into the program)
// for English. The window's source texts are Chinese, so Chinese needs no
// translation of its own and the Chinese window shows its texts unchanged.
#pragma once

#include <functional>
#include <optional>
#include <string>

enum class UiLanguage { Chinese, English };

// "zh" or "en" (also "zh_CN", "en_GB", ... and any case) as a language; none
// for anything else.
std::optional<UiLanguage> ParseUiLanguage(const std::string& name);

// The language of the environment that `lookup` reads (getenv by default):
// the message locale is LC_ALL, else LC_MESSAGES, else LANG (the first that
// is set and not empty); unset, "C" and "POSIX" mean English. Otherwise the
// colon-separated list LANGUAGE, when set, is read first: its first "zh" or
// "en" entry decides (languages without a translation are passed over);
// then the message locale itself: "zh..." is Chinese, anything else English.
UiLanguage
UiLanguageFromEnvironment(const std::function<const char*(const char*)>& lookup = nullptr);

// Takes `--lang VALUE` or `--lang=VALUE` out of argv (the last one counts).
// Returns 1 with `*language` set when one was given, 0 when none was, and -1
// with `*error` set for a missing or unknown value (argv is then unchanged).
int TakeLanguageOption(int& argc, char** argv, std::optional<UiLanguage>* language,
                       std::string* error);

// Installs the translations of `language` into the application (a
// QCoreApplication must exist), replacing those of an earlier call, and sets
// the default QLocale to match (zh_CN, en_US). False when a translation
// could not be loaded: the window then shows the source texts where it has
// none (Qt's own dialogs in English, the window in Chinese). UI thread.
bool InstallUiLanguage(UiLanguage language);

// The language installed last (Chinese before any call).
UiLanguage CurrentUiLanguage();
