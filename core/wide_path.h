// The Windows side of the seams: UTF-8 texts and paths to the UTF-16 of the
// wide-character calls and back. Only *_win.cpp files include this.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16; false (out empty) for bytes that are not UTF-8.
bool Utf8ToWide(std::string_view utf8, std::wstring* out);

// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD).
std::string WideToUtf8(std::wstring_view wide);

// The wide form of a path given in UTF-8 ('/' and '\\' both separate); false
// with errno EINVAL when it is null or not UTF-8.
bool WidePath(const char* path, std::wstring* out);

// errno for the thread's last Windows error (GetLastError).
int ErrnoFromLastError();
