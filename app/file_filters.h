// The file dialogs' filters.
#pragma once

#include <QStringList>

// "name|pattern|name|pattern||" (the template's form) as Qt name filters:
// each name as it stands when it already shows its pattern in brackets,
// else "name (pattern)".
QStringList QtNameFilters(const char* filter);
