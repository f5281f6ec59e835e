// The window's texts in the language it speaks (app/ui_language.h).
//
// A source text is the system's own text, Chinese (GBK where the session
// keeps it, UTF-8 elsewhere). Its translation is looked up by its UTF-8 form
// in the context UI_TEXT_CONTEXT; app/ui_text_catalog.cpp lists every source
// text, and app/translations/morvane_en.ts holds their English forms. Without
// a translation the source text itself is shown, so the Chinese window shows
// exactly the texts it always did.
//
// The session hands the window whole texts that it put together from source
// texts, numbers and names (the caption with the data version, the progress
// texts, a failure with its code, a band label with its range). Those are
// translated piece by piece: at each place the longest source text of the
// catalog that starts there is replaced by its translation, and everything
// else (digits, blanks, names, paths) is kept as it is. Never pass a text
// that holds a path or another user-given name: only the pieces the system
// put together.
//
// UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

inline constexpr char UI_TEXT_CONTEXT[] = "Morvane";

// The GBK text as UTF-8, untranslated.
QString FromGbk(const std::string& gbk);

// One whole source text, translated.
QString UiText(const std::string& gbk);
QString UiTextUtf8(const char* utf8);

// A text put together from source texts and other pieces, translated piece
// by piece (see above).
QString UiComposedText(const std::string& gbk);
QString UiComposedTextUtf8(const std::string& utf8);

// A source format with one or two "%d" (UTF-8 form), translated and filled
// in. A translation must ask for the same conversions in the same order; one
// that does not is not used (the source format is).
QString UiFormat(const QString& sourceFormat, int32_t first, int32_t second = 0);

// The printf conversions of a format in order ("%d%d" for "a%db%dc"), for
// comparing a format with its translation.
QString UiFormatConversions(const QString& format);

// Every source text of the window (UTF-8), for the translation files and
// their tests.
int32_t UiSourceTextCount();
const char* UiSourceText(int32_t index);

// The translations changed (InstallUiLanguage): forget what was looked up.
void UiTextsLanguageChanged();
