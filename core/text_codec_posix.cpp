/*
 * Converts text between GBK and UTF-8 through one shared iconv loop. The two directions differ in
 * how they treat bad input: towards UTF-8 it is replaced and the conversion goes on, towards GBK
 * the first failure ends it and empties the output.
 */
#include "core/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

// Runs one iconv conversion; `replace` substitutes undecodable input.
bool Convert(const char* to, const char* from, std::string_view in, std::string* out,
             const char* replace) {
    out->clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    char chunk[256];
    // iconv advances src and srcLeft itself, so each round resumes where the last one stopped.
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Append before looking at the error: even a failing call may have converted characters
        // ahead of the bad one.
        out->append(chunk, static_cast<size_t>(dst - chunk));
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means the 256-byte chunk is full; the next round starts with it empty.
            if (errno == E2BIG) {
                continue;
            }
            if (replace == nullptr) {
                ok = false;
                break;
            }
            // For GBK bytes 41 FF 42 the output is "A", U+FFFD, "B".
            out->append(replace);
            // Skip one byte of the bad sequence (or the whole incomplete tail).
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    if (!ok) {
        out->clear();
    }
    return ok;
}

} // namespace

std::string GbkToUtf8(std::string_view gbk) {
    size_t nul = gbk.find('\0');
    if (nul != std::string_view::npos) {
        gbk = gbk.substr(0, nul);
    }
    std::string out;
    Convert("UTF-8", "GBK", gbk, &out, "\xEF\xBF\xBD");
    return out;
}

int Utf8ToGbk(std::string_view utf8, std::string* out) {
    if (out == nullptr) {
        return 0;
    }
    return Convert("GBK", "UTF-8", utf8, out, nullptr) ? 1 : 0;
}
