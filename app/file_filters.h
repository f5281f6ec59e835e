// The file dialogs' filters and the package-file rule of dropped files.
#pragma once

#include <QStringList>

#include <string>

// "name|pattern|name|pattern||" (the template's form) as Qt name filters:
// each name as it stands when it already shows its pattern in brackets,
// else "name (pattern)".
QStringList QtNameFilters(const char* filter);

// A package file by its name: the text after the last '.' is "dkv" in any
// case. "a.DKV" yes; "a.dkv.txt", "dkv" and "a." no.
bool IsPackageFileName(const std::string& path);
