// GBK and UTF-8 on Windows: code page 936 (the system's GBK) through UTF-16.
#include <windows.h>

#include <string>

#include "core/text_codec.h"
#include "core/wide_path.h"

namespace {

const UINT kGbk = 936;

} // namespace

std::string GbkToUtf8(std::string_view gbk) {
    size_t nul = gbk.find('\0');
    if (nul != std::string_view::npos) {
        gbk = gbk.substr(0, nul);
    }
    if (gbk.empty()) {
        return std::string();
    }
    // Without MB_ERR_INVALID_CHARS an undecodable byte comes out as the
    // code page's default character; U+FFFD is asked for instead below.
    std::wstring wide;
    const int length = static_cast<int>(gbk.size());
    int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(), length, nullptr, 0);
    if (n > 0) {
        wide.resize(static_cast<size_t>(n));
        MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(), length, wide.data(), n);
        return WideToUtf8(wide);
    }
    // Some byte is not GBK: convert piece by piece, one character at a time,
    // and put U+FFFD for each byte that starts no character.
    std::string out;
    size_t i = 0;
    while (i < gbk.size()) {
        const unsigned char lead = static_cast<unsigned char>(gbk[i]);
        size_t take = lead < 0x80 ? 1 : 2;
        wchar_t one[2];
        int got = i + take <= gbk.size()
                      ? MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data() + i,
                                            static_cast<int>(take), one, 2)
                      : 0;
        if (got > 0) {
            out += WideToUtf8(std::wstring_view(one, static_cast<size_t>(got)));
            i += take;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

int Utf8ToGbk(std::string_view utf8, std::string* out) {
    if (out == nullptr) {
        return 0;
    }
    out->clear();
    std::wstring wide;
    if (!Utf8ToWide(utf8, &wide)) {
        return 0;
    }
    if (wide.empty()) {
        return 1;
    }
    const int length = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(kGbk, 0, wide.data(), length, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) {
        return 0;
    }
    out->resize(static_cast<size_t>(n));
    WideCharToMultiByte(kGbk, 0, wide.data(), length, out->data(), n, nullptr, &lossy);
    if (lossy) {
        out->clear();
        return 0;
    }
    return 1;
}
