/*
 * Splits the filter string at each bar and walks the parts in name and pattern pairs.
 */
#include "app/file_filters.h"

QStringList QtNameFilters(const char* filter) {
    const QStringList parts = QString::fromUtf8(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        const QString& pattern = parts[i + 1];
        // The closing double bar yields an empty name, which ends the list.
        if (name.isEmpty()) {
            break;
        }
        QString shown = name.endsWith("(" + pattern + ")") ? name : name + " (" + pattern + ")";
        filters.append(shown);
    }
    return filters;
}
