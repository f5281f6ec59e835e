// The settings values as users type them: the words and numbers that
// kvtool config set takes, and the hour fields of the settings dialog, read
// without any user-interface library so that every front end reads them
// alike (the dialog's time zone is SettingsModel_timeZoneFromText). Texts
// are NUL-terminated UTF-8; nothing is allocated; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A switch word of kvtool: "on", "1", "yes" or "true" give 1, "off", "0",
// "no" or "false" give 0 (any case); anything else, and null, -1.
int32_t SettingsText_switch(const char* text);

// A whole number of kvtool (a time zone, an hour, a band index): at most six
// characters, of which first any blanks, tabs or line breaks, then one
// optional '+' or '-', then decimal digits up to the end. 1 with `*value`
// set; 0 (value untouched) for anything else.
int SettingsText_number(const char* text, int32_t* value);

// An hour field of the settings dialog, read as its integer edit reads it:
// white space around (ASCII, and the Unicode spaces such as U+3000 that an
// input method gives), one optional '+' or '-', decimal digits, and a value
// within the int32 range. 1 with `*value` set; 0 (value untouched) for
// anything else, such as an empty field, letters or a sign alone.
int SettingsText_hour(const char* text, int32_t* value);

// A band edit of kvtool, "KEY=on" or "KEY=off": a key of at least one byte
// before the first '=' and a switch word after it. 1 with `*key` pointing
// into `text`, `*keyLength` and `*on` (1 or 0) set; 0 otherwise.
int SettingsText_bandEdit(const char* text, const char** key, size_t* keyLength, int32_t* on);
