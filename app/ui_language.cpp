/*
 * Decides between Chinese and English and loads the matching Qt translator into the application.
 * The choice comes from a command-line option or from locale variables, both of which end in
 * ParseUiLanguage. InstallUiLanguage then swaps the translators, records the language in
 * g_language and has the text cache emptied. The globals here have no lock.
 */
#include "app/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/ui_texts.h"

namespace {

UiLanguage g_language = UiLanguage::Chinese;
std::unique_ptr<QTranslator> g_qtTranslator;  // Qt's own texts
std::unique_ptr<QTranslator> g_appTranslator; // the window's texts

// Changes only ASCII letters, so the result does not depend on the C locale and other bytes pass
// through untouched.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The language part of a locale or language name: "zh_CN.UTF-8" -> "zh".
std::string LanguagePart(const std::string& name) {
    return Lower(name.substr(0, name.find_first_of("_.@-")));
}

// Takes each translator out of the application before destroying it. Empty pointers are skipped,
// so the first call does nothing.
void RemoveTranslators() {
    for (std::unique_ptr<QTranslator>* translator : {&g_qtTranslator, &g_appTranslator}) {
        if (*translator) {
            QCoreApplication::removeTranslator(translator->get());
            translator->reset();
        }
    }
}

} // namespace

// Outside any namespace, as Q_INIT_RESOURCE needs: the compiled translations
// live in the static library's resources.
static void InitTranslationResources() { Q_INIT_RESOURCE(kv_translations); }

std::optional<UiLanguage> ParseUiLanguage(const std::string& name) {
    const std::string language = LanguagePart(name);
    if (language == "zh") {
        return UiLanguage::Chinese;
    }
    if (language == "en") {
        return UiLanguage::English;
    }
    return std::nullopt;
}

UiLanguage UiLanguageFromEnvironment(const std::function<const char*(const char*)>& lookup) {
    auto get = [&](const char* name) -> std::string {
        const char* value = lookup ? lookup(name) : std::getenv(name);
        return value != nullptr ? value : "";
    };
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = get(name);
        if (!locale.empty()) {
            break;
        }
    }
    // The rfind at position 0 is a prefix test, so "C.UTF-8" counts as "C". This returns before
    // LANGUAGE is read, so that list has no effect in a C locale.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) {
        return UiLanguage::English;
    }
    const std::string list = get("LANGUAGE");
    // With LANG=zh_CN.UTF-8 and LANGUAGE=fr:en:zh, "fr" gives no language and "en" ends the
    // search, so the result is English although the locale is Chinese. Empty entries are passed
    // over in the same way.
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (std::optional<UiLanguage> language = ParseUiLanguage(list.substr(start, end - start))) {
            return *language;
        }
        start = end + 1;
    }
    return ParseUiLanguage(locale) == UiLanguage::Chinese ? UiLanguage::Chinese
                                                          : UiLanguage::English;
}

// Collects the other arguments in `rest` and touches argv only after the whole line has parsed,
// which keeps it intact on an error. For {"app", "--lang", "en", "file"}, `rest` holds "file",
// argv becomes {"app", "file", nullptr} and argc drops from 4 to 2.
int TakeLanguageOption(int& argc, char** argv, std::optional<UiLanguage>* language,
                       std::string* error) {
    std::optional<UiLanguage> chosen;
    bool given = false;
    int kept = 1;
    std::vector<char*> rest;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string value;
        if (std::strcmp(arg, "--lang") == 0) {
            if (i + 1 >= argc) {
                *error = "--lang needs a value: zh or en";
                return -1;
            }
            value = argv[++i];
        } else if (std::strncmp(arg, "--lang=", 7) == 0) {
            value = arg + 7;
        } else {
            rest.push_back(argv[i]);
            continue;
        }
        // Stricter than ParseUiLanguage: "EN" and "zh_CN" are refused here although that function
        // accepts them.
        if (value != "zh" && value != "en") {
            *error = "--lang takes zh or en, not '" + value + "'";
            return -1;
        }
        chosen = ParseUiLanguage(value);
        given = true;
    }
    if (!given) {
        return 0;
    }
    for (char* arg : rest) {
        argv[kept++] = arg;
    }
    // At least one argument was removed, so this index lies inside the old argument range.
    argv[kept] = nullptr;
    argc = kept;
    *language = chosen;
    return 1;
}

bool InstallUiLanguage(UiLanguage language) {
    RemoveTranslators();
    // Set before loading and kept even if the load fails, so CurrentUiLanguage reports the
    // requested language, not whether its translator is present.
    g_language = language;
    bool ok = true;
    if (language == UiLanguage::Chinese) {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            // Qt does not take ownership of an installed translator. The global pointer must keep
            // it alive until RemoveTranslators.
            QCoreApplication::installTranslator(qt.get());
            g_qtTranslator = std::move(qt);
        } else {
            ok = false;
        }
    } else {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        InitTranslationResources();
        auto app = std::make_unique<QTranslator>();
        if (app->load(QStringLiteral(":/i18n/morvane_en.qm"))) {
            QCoreApplication::installTranslator(app.get());
            g_appTranslator = std::move(app);
        } else {
            ok = false;
        }
    }
    // Needed after a failed load too: cached texts came from the translator that has just been
    // removed.
    UiTextsLanguageChanged();
    return ok;
}

UiLanguage CurrentUiLanguage() { return g_language; }
