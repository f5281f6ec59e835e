/*
 * Turns source texts into the installed language, either as one whole catalog entry or, for
 * composed texts, piece by piece. GBK input is first converted to UTF-8, and both routes end in
 * Translate, which remembers its answers in a cache shared by all callers. While the language is
 * Chinese, texts pass through without any lookup. The cache is unlocked and must be emptied
 * whenever the translators change.
 */
#include "app/ui_texts.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>

#include <algorithm>

#include "app/ui_language.h"
#include "core/text_codec.h"

namespace {

// The catalog's texts by their first character, longest first.
using PieceIndex = QHash<QChar, QList<QString>>;

// Built on first use and kept for good, since the source texts do not depend on the language.
// Longest first matters because TranslatePieces takes the first match: "更新失败！" has to be tried
// before "更新", or only its first two characters would be replaced.
const PieceIndex& Pieces() {
    static const PieceIndex index = [] {
        PieceIndex pieces;
        for (int32_t i = 0; i < UiSourceTextCount(); ++i) {
            const QString text = QString::fromUtf8(UiSourceText(i));
            if (!text.isEmpty()) {
                pieces[text.front()].append(text);
            }
        }
        for (QList<QString>& list : pieces) {
            std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
                return a.size() > b.size();
            });
        }
        return pieces;
    }();
    return index;
}

// Translations looked up so far in the installed language.
QHash<QString, QString>& Cache() {
    static QHash<QString, QString> cache;
    return cache;
}

// Only English has translations of the window's texts; Chinese shows them
// as they are.
bool Translating() { return CurrentUiLanguage() != UiLanguage::Chinese; }

QString Translate(const QString& source) {
    if (!Translating() || source.isEmpty()) {
        return source;
    }
    QHash<QString, QString>& cache = Cache();
    auto found = cache.constFind(source);
    if (found != cache.constEnd()) {
        return *found;
    }
    // Without a translation Qt returns the source text, and that answer is cached as well.
    const QString text = QCoreApplication::translate(UI_TEXT_CONTEXT, source.toUtf8().constData());
    cache.insert(source, text);
    return text;
}

// Scans from left to right and never rescans what it has put out. In "已更新 37.50%   时间 3 秒" the
// pieces "已更新", "时间" and "秒" are translated, while the digits, blanks and percent sign are copied
// one character at a time.
QString TranslatePieces(const QString& source) {
    if (!Translating()) {
        return source;
    }
    const PieceIndex& pieces = Pieces();
    QString result;
    qsizetype at = 0;
    while (at < source.size()) {
        const QString* piece = nullptr;
        auto candidates = pieces.constFind(source.at(at));
        if (candidates != pieces.constEnd()) {
            for (const QString& candidate : *candidates) {
                if (QStringView(source).mid(at).startsWith(candidate)) {
                    piece = &candidate;
                    break;
                }
            }
        }
        if (piece != nullptr) {
            result += Translate(*piece);
            at += piece->size();
        } else {
            result += source.at(at);
            ++at;
        }
    }
    return result;
}

} // namespace

// Picks out the conversions and drops the text between them: "100%% %02d" gives "%%%02d".
QString UiFormatConversions(const QString& format) {
    QString conversions;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) != QLatin1Char('%')) {
            continue;
        }
        // A conversion runs to its letter: "%d", "%%", "%02d", "%s".
        qsizetype end = i + 1;
        while (end < format.size() && !format.at(end).isLetter() &&
               format.at(end) != QLatin1Char('%')) {
            ++end;
        }
        conversions += format.mid(i, end + 1 - i);
        // Continues after the conversion's last character, so the second sign of "%%" does not
        // start another conversion.
        i = end;
    }
    return conversions;
}

QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// Looks the text up as a whole. One with numbers or names added to it needs UiComposedText
// instead.
QString UiText(const std::string& gbk) { return Translate(FromGbk(gbk)); }

QString UiTextUtf8(const char* utf8) { return Translate(QString::fromUtf8(utf8)); }

QString UiComposedText(const std::string& gbk) { return TranslatePieces(FromGbk(gbk)); }

QString UiComposedTextUtf8(const std::string& utf8) {
    return TranslatePieces(QString::fromStdString(utf8));
}

QString UiFormat(const QString& sourceFormat, int32_t first, int32_t second) {
    QString format = Translate(sourceFormat);
    // A translation that asks for other numbers than its source would read
    // what was never passed: the source format is used instead.
    if (UiFormatConversions(format) != UiFormatConversions(sourceFormat)) {
        format = sourceFormat;
    }
    // Both numbers are passed every time. A format with a single "%d" leaves the second unused,
    // which printf formatting allows.
    return QString::asprintf(format.toUtf8().constData(), static_cast<int>(first),
                             static_cast<int>(second));
}

// Cache keys are source texts without a language, so old entries would otherwise go on showing the
// previous language.
void UiTextsLanguageChanged() { Cache().clear(); }
