// The window's language: how it is chosen (--lang, the locale's variables),
// the translations installed for it (Qt's own Chinese, the window's English),
// and the window's texts in it: every source text the window shows is in the
// catalog that its translation files are made from, byte for byte as the
// session keeps it; each has a whole English translation; and the texts the
// session puts together come out whole in English while Chinese stays as it
// was.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/about_dlg.h"
#include "app/ui_language.h"
#include "app/ui_texts.h"
#include "common_z85/settings_model.h"
#include "core/text_codec.h"
#include "package/province_table.h"
#include "session/config_dialog_template.h"
#include "session/download_display.h"
#include "session/main_dialog_texts.h"
#include "session/progress_text.h"
#include "session/session_view.h"
#include "session/update_texts.h"
#include "tests/app/dialog_harness.h"
#include "tests/support/qt_environment.h"

namespace {

// The value matters to nobody: the variable is there so that the call runs while statics are
// initialised, before the first test. Googletest owns the environment object and deletes it.
const auto* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// UiComposedText takes GBK, as FlashProgressText and DownloadProgressText return it. The caption
// and refusal texts come as UTF-8, so they pass through here first.
std::string Gbk(const std::string& utf8) {
    std::string gbk;
    Utf8ToGbk(utf8, &gbk);
    return gbk;
}

// The window's language for one test; Chinese again afterwards.
class InLanguage {
public:
    // A failed install is noted with EXPECT because the ASSERT macros return from the function,
    // which a constructor does not allow.
    explicit InLanguage(UiLanguage language) { EXPECT_TRUE(InstallUiLanguage(language)); }
    // Goes back to Chinese, not to the language before, so scopes must not be nested. Running from
    // the destructor, it also restores the language when a failed check leaves a test early.
    ~InLanguage() { InstallUiLanguage(UiLanguage::Chinese); }
};

// The source texts as a set, so a repeated text is kept once. The catalog test uses this: three
// entries with one of them repeated would give a size of 2 against a count of 3.
std::set<QString> Catalog() {
    std::set<QString> texts;
    for (int32_t i = 0; i < UiSourceTextCount(); ++i) {
        texts.insert(QString::fromUtf8(UiSourceText(i)));
    }
    return texts;
}

TEST(UiLanguage, TheLocaleDecidesAsGettextReadsIt) {
    struct Case {
        // A variable left out and one set to nothing are different cases: the lookup below gives
        // nullptr for the first and an empty string for the second.
        std::map<std::string, std::string> env;
        UiLanguage expected;
    };
    // LC_ALL goes before LC_MESSAGES, and that before LANG. LANGUAGE is then a colon-separated
    // list in order of preference, where languages the window lacks are skipped: fr:zh_CN:en
    // passes over fr and ends at zh_CN. With fr:de nothing in the list fits, so the Chinese of
    // LANG stands, as it does for an empty LANGUAGE.
    const Case cases[] = {
        {{}, UiLanguage::English},
        {{{"LANG", "C"}}, UiLanguage::English},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "zh_CN"}}, UiLanguage::English}, // C ignores LANGUAGE
        {{{"LANG", "zh_CN.UTF-8"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_TW.UTF-8"}}, UiLanguage::Chinese},
        {{{"LANG", "de_DE.UTF-8"}}, UiLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, UiLanguage::Chinese},
        {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, UiLanguage::English},
        {{{"LC_ALL", "zh_CN.GB18030"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en"}}, UiLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:zh_CN:en"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "fr:de"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", ""}}, UiLanguage::Chinese},
    };
    // The cases have no names, so the trace spells out the variables to tell which one failed.
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.env) {
            trace += name + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        // The pointer handed out belongs to the string in the case's map, which outlives the call.
        auto lookup = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it != c.env.end() ? it->second.c_str() : nullptr;
        };
        EXPECT_EQ(UiLanguageFromEnvironment(lookup), c.expected);
    }
}

TEST(UiLanguage, TheLangOptionIsTakenOutOfTheArguments) {
    struct Case {
        std::vector<std::string> args;
        // 1 when the option was found and taken out, 0 when there was none, -1 when its value is
        // missing or unknown.
        int result;
        // Compared for result 1 only; in the other rows the value is a filler.
        UiLanguage language;
        std::vector<std::string> left;
    };
    // When the option comes twice the last one wins and both are taken out. A refused option
    // leaves the arguments as they were. Only the short names pass here: zh_CN, good in a locale
    // variable, is refused as an option.
    const Case cases[] = {
        {{"-platform", "xcb"}, 0, UiLanguage::Chinese, {"-platform", "xcb"}},
        {{"--lang", "en"}, 1, UiLanguage::English, {}},
        {{"--lang=zh", "-platform", "xcb"}, 1, UiLanguage::Chinese, {"-platform", "xcb"}},
        {{"--lang", "zh", "--lang", "en"}, 1, UiLanguage::English, {}},
        {{"--lang", "fr"}, -1, UiLanguage::Chinese, {"--lang", "fr"}},
        {{"--lang=zh_CN"}, -1, UiLanguage::Chinese, {"--lang=zh_CN"}},
        {{"--lang"}, -1, UiLanguage::Chinese, {"--lang"}},
    };
    for (const Case& c : cases) {
        // The program's own name comes first, as in main, so the arguments under test start at
        // index 1.
        std::vector<std::string> storage = {"morvane"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // By reference, because argv points into these very strings. The vector must not grow from
        // here on, or the pointers would dangle.
        for (std::string& a : storage) {
            argv.push_back(a.data());
        }
        // The closing null is in argv but not in argc, which is taken from storage, again as main
        // gets them.
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        std::optional<UiLanguage> language;
        std::string error;
        SCOPED_TRACE(storage.size() > 1 ? storage[1] : "");
        EXPECT_EQ(TakeLanguageOption(argc, argv.data(), &language, &error), c.result);
        // What is left is read with the new argc. For --lang=zh -platform xcb it drops from 4 to
        // 3, and entries 1 and 2 are -platform and xcb.
        std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
        EXPECT_EQ(left, c.left);
        // The closing null has to move down together with argc, since code that walks argv to its
        // null would otherwise meet stale entries.
        EXPECT_EQ(argv[argc], nullptr);
        if (c.result == 1) {
            EXPECT_EQ(language, c.language);
        }
        // An error text is due exactly when the option is refused; result 0 and result 1 must
        // leave it empty.
        EXPECT_EQ(error.empty(), c.result >= 0) << error;
    }
}

// Chinese: Qt's own buttons in Chinese, the window's texts as they are.
// English: the window's translation, Qt's own in English.
TEST(UiLanguage, QtsOwnButtonsFollowTheLanguage) {
    {
        // Declared before the box, so the buttons are made with this language installed and are
        // gone before it is taken back.
        InLanguage chinese(UiLanguage::Chinese);
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
        EXPECT_TRUE(HasChinese(box.button(QMessageBox::Yes)->text()))
            << box.button(QMessageBox::Yes)->text().toStdString()
            << ": qt6-translations-l10n holds qtbase_zh_CN.qm";
        EXPECT_TRUE(HasChinese(box.button(QMessageBox::No)->text()));
        EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
        EXPECT_EQ(UiText(UPDATE_CAPTION), QString::fromUtf8("数据更新服务"));
        EXPECT_EQ(CurrentUiLanguage(), UiLanguage::Chinese);
    }
    {
        InLanguage english(UiLanguage::English);
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::Ok);
        // The ampersand marks the shortcut letter and is not drawn.
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Yes");
        EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "OK");
        EXPECT_EQ(UiText(UPDATE_CAPTION), "Data Update Service");
        EXPECT_EQ(CurrentUiLanguage(), UiLanguage::English);
    }
}

// Every source text the window shows is in the catalog (lupdate's list),
// exactly as the session's GBK or UTF-8 constant reads.
TEST(UiTexts, TheCatalogHoldsEveryTextTheWindowShows) {
    const std::set<QString> catalog = Catalog();
    EXPECT_EQ(catalog.size(), static_cast<size_t>(UiSourceTextCount())) << "no text twice";
    // These constants are GBK bytes and are decoded before the lookup. The list is kept by hand: a
    // new text of the window is checked only once it is added here.
    const char* const gbk[] = {
        UPDATE_CAPTION,
        UPDATE_TEXT_NOT_CONNECTED,
        UPDATE_TEXT_ALREADY_NEWEST,
        UPDATE_TEXT_BAD_FILE,
        UPDATE_TEXT_NO_PACKAGE_FILE,
        UPDATE_TEXT_FAILED,
        UPDATE_TEXT_TOO_LONG,
        UPDATE_TEXT_NO_VOICE,
        UPDATE_TEXT_SUCCESS,
        UPDATE_TEXT_DEVICE_BUSY,
        UPDATE_TEXT_DOWNLOAD_ERROR,
        UPDATE_TEXT_UPDATING,
        UPDATE_TEXT_EXTRACTING,
        UPDATE_TEXT_WRITTEN,
        UPDATE_TEXT_TIME,
        UPDATE_TEXT_SECONDS,
        DOWNLOAD_TEXT_PROGRESS,
        DOWNLOAD_TEXT_SPEED,
        DOWNLOAD_TEXT_REMAINING,
        DOWNLOAD_TEXT_HOURS,
        DOWNLOAD_TEXT_MINUTES,
        PROVINCE_CAPTION,
        PROVINCE_TEXT_OVER_CAPACITY,
        PROVINCE_TEXT_NONE_CHOSEN,
        PROVINCE_CAPACITY_FORMAT,
        VERSION_STATUS_FETCHING,
        VERSION_STATUS_NET_VERSION,
        VERSION_STATUS_FAILED,
        MAIN_CAPTION_CONNECTING,
        MAIN_CAPTION_CONNECTED,
        MAIN_CAPTION_VERSION,
        MAIN_GROUP_FILE,
        MAIN_GROUP_PROGRESS,
        MAIN_BUTTON_OPEN,
        MAIN_BUTTON_CLOSE,
        MAIN_BUTTON_CONFIG,
        MAIN_BUTTON_UPDATE,
        MAIN_MENU_VERSION,
        SERVICE_STATUS_OUT_OF_MEMORY,
        SERVICE_STATUS_READ_FAILED,
        SERVICE_STATUS_OPEN_FAILED,
    };
    for (const char* text : gbk) {
        const QString utf8 = FromGbk(text);
        EXPECT_EQ(catalog.count(utf8), 1u) << utf8.toStdString();
    }
    // The province names are GBK too, but come from a table, so a failure reports the index.
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        EXPECT_EQ(catalog.count(FromGbk(kProvinceTable[i])), 1u) << i;
    }
    // These are UTF-8 already; passing them through FromGbk would garble them and no lookup would
    // match.
    const char* const utf8[] = {
        CONFIG_TEXT_TITLE,          CONFIG_TEXT_OK,          CONFIG_TEXT_CANCEL,
        CONFIG_TEXT_SHOW_FREQUENCY, CONFIG_TEXT_MILES,       CONFIG_TEXT_TIME_ZONE,
        CONFIG_TEXT_BRIGHT_START,   CONFIG_TEXT_BRIGHT_END,  CONFIG_TEXT_SUCCESS,
        CONFIG_TEXT_FAILED,         CONFIG_TEXT_NOT_INTEGER, CONFIG_TEXT_BAD_PAGE,
        CONFIG_RANGE_FORMAT,        ABOUT_CAPTION,           ABOUT_VERSION_TEXT,
        ABOUT_RIGHTS_TEXT,          ABOUT_OK_TEXT,
    };
    for (const char* text : utf8) {
        EXPECT_EQ(catalog.count(QString::fromUtf8(text)), 1u) << text;
    }
}

// The English translation is whole: every catalog text has one, without a
// Chinese character, with the same conversions as its source, and the
// leading blanks of its source (the pieces are put together with them).
TEST(UiTexts, EveryTextHasAWholeEnglishTranslation) {
    InLanguage english(UiLanguage::English);
    for (const QString& source : Catalog()) {
        SCOPED_TRACE(source.toStdString());
        const QString text = UiTextUtf8(source.toUtf8().constData());
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(HasChinese(text)) << text.toStdString();
        // A source without Chinese characters may be the same in English, so only Chinese ones
        // must differ from their translation.
        if (HasChinese(source)) {
            EXPECT_NE(text, source) << "not translated";
        }
        // The arguments that fill the source also fill the translation, so a conversion lost,
        // added or moved would print wrong values or read the wrong argument.
        EXPECT_EQ(UiFormatConversions(text), UiFormatConversions(source));
        // This goes one way only: a translation may add a blank of its own, as %dK does in the
        // last test.
        if (source.startsWith(QLatin1Char(' '))) {
            EXPECT_TRUE(text.startsWith(QLatin1Char(' ')));
        }
    }
}

// What the session puts together: whole English texts, numbers and names
// kept; the same texts in Chinese exactly as the session made them.
TEST(UiTexts, TextsPutTogetherAreTranslatedPieceByPiece) {
    CalendarTime stamp = {};
    stamp.year = 2024;
    stamp.month = 3;
    stamp.day = 15;
    char refusal[256];
    SettingsModel_refusalText(SETTINGS_CONFIRM_RADAR_DEFAULTS, nullptr, refusal, sizeof refusal);
    struct Case {
        std::string gbk; // as the session hands it to the window
        const char* english;
    };
    const std::string radar = Gbk(refusal);
    // Progress counts in hundredths of a percent, so 3750 reads 37.50%. A speed of 128 * 100000
    // reads 128.00Kb/s: of 2097152 bytes 1048576 remain, which is 1024K, and 1024 / 128 gives 8s.
    // For 600 MB it is 614400 / 128 = 4800 seconds, or 1h 20min 0s. With a total of 0 there is no
    // percentage and no time left, just the 10240 bytes as 10K.
    const Case cases[] = {
        {Gbk(SessionCaptionText(SESSION_CAPTION_CONNECTED, stamp)),
         "Data Update Service   Connected!   Current version: 20240315"},
        {Gbk(SessionCaptionText(SESSION_CAPTION_NO_DEVICE, stamp)),
         "Data Update Service   No device connected!"},
        {Gbk(SessionCaptionText(SESSION_CAPTION_NO_ACCESS, stamp)),
         "Data Update Service   No access to the device! Please install 60-kv-updater.rules"},
        {FlashProgressText("", 3750, 3), "Written 37.50%   Time 3 s"},
        {FlashProgressText(SERVICE_STATUS_LOAD, 10000, 0), "Read 100.00%   Time 0 s"},
        {FlashProgressText(SERVICE_STATUS_READ_FAILED, 10000, 0),
         "read failed! Written 100.00%   Time 0 s"},
        {DownloadProgressText(2097152, 1048576, 128u * 100000u),
         "Downloaded 50.00% Speed 128.00Kb/s  Time left 8s"},
        {DownloadProgressText(600u * 1024u * 1024u, 0, 128u * 100000u),
         "Downloaded 0.00% Speed 128.00Kb/s  Time left 1h 20min 0s"},
        {DownloadProgressText(0, 10240, 100000), "Downloaded 10K Speed 1.00Kb/s"},
        {std::string(UPDATE_TEXT_FAILED) + "  -3", "Update failed!  -3"},
        {radar, "The radar unit has never reported properly: default values will be used and "
                "the radar settings may be wrong! Go on?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        // Has to come before the English scope below. Each round starts in Chinese because the
        // scope of the round before has ended.
        EXPECT_EQ(UiComposedText(c.gbk), FromGbk(c.gbk)) << "Chinese: as the session made it";
        InLanguage english(UiLanguage::English);
        EXPECT_EQ(UiComposedText(c.gbk).toStdString(), c.english);
    }
    InLanguage english(UiLanguage::English);
    // 1046 goes into the Boot field, and with nullptr for the second argument the program version
    // reads 0.
    EXPECT_EQ(UiComposedTextUtf8(ConfigDialogCaption(CONFIG_TEXT_TITLE, nullptr, 1046)),
              "Settings                  Boot:1046     Program version: 0");
    EXPECT_EQ(UiComposedTextUtf8("雷射频段"), "Laser band");
    // Only the words are translated; Ka3 and the range in brackets are carried over as they stand.
    EXPECT_EQ(UiComposedTextUtf8("Ka3频段(34.600~35.450)"), "Ka3 band(34.600~35.450)");
}

TEST(UiTexts, FormatsTakeTheirNumbersInEitherLanguage) {
    // The Chinese source is the key in both languages: UiFormat finds the translation at each
    // call, so the same string serves before and after the switch.
    const QString capacity = FromGbk(PROVINCE_CAPACITY_FORMAT);
    EXPECT_EQ(UiFormat(capacity, 1468, 300).toStdString(),
              "分省数据包，最多可储存（1468K)数据，超过无法升级，请在地图上勾选。已勾选(300K)。");
    // In Chinese the window's formatting must give the very text that the session's own function
    // builds.
    EXPECT_EQ(UiFormat(QString::fromUtf8(CONFIG_RANGE_FORMAT), 3, 10).toStdString(),
              ConfigDialogRangeText(3, 10));
    EXPECT_EQ(UiFormat(QStringLiteral("%dK"), 1464), "1464K");
    InLanguage english(UiLanguage::English);
    EXPECT_EQ(UiFormat(capacity, 1468, 300).toStdString(),
              "Room for 1468K of province data; tick provinces on the map within it. Ticked: "
              "300K.");
    EXPECT_EQ(UiFormat(QString::fromUtf8(CONFIG_RANGE_FORMAT), -12, 13).toStdString(),
              "Please enter a whole number from -12 to 13.");
    EXPECT_EQ(UiFormat(QStringLiteral("%dK"), 1464), " 1464K");
    // The conversions come out joined, with the letters between them dropped: %d, then %02d with
    // its width, then %% as a literal percent sign, then %s.
    EXPECT_EQ(UiFormatConversions("a%db%02dc%%d%s"), "%d%02d%%%s");
}

} // namespace
