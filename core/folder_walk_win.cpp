/*
 * Lists a folder by searching for a wildcard built from its path, turning each found name into
 * UTF-8 for the visitor.
 */
#include <windows.h>

#include <string>

#include "core/folder_walk.h"
#include "core/wide_path.h"

int FolderWalk(const char* folder, int (*visit)(void* user, const char* name), void* user) {
    std::wstring pattern;
    if (!WidePath(folder, &pattern)) {
        return 0;
    }
    // A separator is added only where one is missing: `C:\logs` gives `C:\logs\*`, `C:\` gives
    // `C:\*`.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW item;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &item, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." and "..": no entry at all means no folder.
        return 0;
    }
    do {
        if (std::wcscmp(item.cFileName, L".") == 0 || std::wcscmp(item.cFileName, L"..") == 0) {
            // In a do-while this jumps to the condition, so FindNextFileW still moves on.
            continue;
        }
        if (!visit(user, WideToUtf8(item.cFileName).c_str())) {
            break;
        }
    } while (FindNextFileW(find, &item));
    FindClose(find);
    return 1;
}
