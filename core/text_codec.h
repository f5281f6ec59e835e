// Conversion between the GBK bytes of the device and package texts and the
// UTF-8 shown to users (iconv of the C library).
#pragma once

#include <string>
#include <string_view>

// Converts GBK bytes up to the first NUL (or the whole view) to UTF-8.
// Bytes that are not valid GBK come out as U+FFFD. Never fails.
std::string GbkToUtf8(std::string_view gbk);

// Converts UTF-8 to GBK; 0 when a character has no GBK form (out then empty).
int Utf8ToGbk(std::string_view utf8, std::string* out);
