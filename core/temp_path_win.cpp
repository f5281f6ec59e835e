// The private temporary folder on Windows: "<TMPDIR or the user's temporary
// folder>\morvane-<user name>\", made with rights for this user only (a
// protected list that grants this user full control and nobody else
// anything) and refused when it is a link (a reparse point) or belongs to
// another user.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/temp_path.h"
#include "core/wide_path.h"

namespace {

void AppendBounded(char* buffer, const char* text) {
    size_t used = std::strlen(buffer);
    while (*text != '\0' && used < CORE_PATH_SIZE - 1) {
        buffer[used++] = *text++;
    }
    buffer[used] = '\0';
}

// The SID of this process's user as text ("S-1-5-21-..."); empty when it cannot be had.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return L"";
    }
    std::wstring text;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// 1 when the folder is owned by the user `sid`.
bool OwnedBy(const std::wstring& folder, const std::wstring& sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool same = false;
    LPWSTR text = nullptr;
    if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
        same = sid == text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return same;
}

// Makes sure `folder` is a directory that only this user can use.
bool EnsurePrivateFolder(const std::wstring& folder) {
    const std::wstring sid = UserSid();
    if (sid.empty()) {
        return false;
    }
    // Owner this user; full control for this user alone, inherited by
    // everything inside; nothing inherited from the parent.
    const std::wstring sddl = L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
        return false;
    }
    BOOL made = CreateDirectoryW(folder.c_str(), &attributes);
    DWORD error = GetLastError();
    LocalFree(attributes.lpSecurityDescriptor);
    if (!made && error != ERROR_ALREADY_EXISTS) {
        return false;
    }
    DWORD kind = GetFileAttributesW(folder.c_str());
    return kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (kind & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && OwnedBy(folder, sid);
}

// The user's name, as a folder name may hold it.
std::string UserLeaf() {
    wchar_t name[257];
    DWORD size = 257;
    std::string leaf = GetUserNameW(name, &size) ? WideToUtf8(name) : std::string("user");
    for (char& c : leaf) {
        if (std::strchr("\\/:*?\"<>|", c) != nullptr || static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    return leaf.empty() ? "user" : leaf;
}

} // namespace

// An existing folder must be a real one owned by this user; its rights are
// left as they are (the folders made here carry this user's alone).
int MakePrivateFolder(const char* folder) {
    std::wstring wide;
    return folder != nullptr && WidePath(folder, &wide) && EnsurePrivateFolder(wide) ? 1 : 0;
}

int TempFolderPath(char* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = '\0';
    std::string base;
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        base = fromEnvironment;
    } else {
        wchar_t system[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, system);
        if (n == 0 || n > MAX_PATH) {
            return 0;
        }
        base = WideToUtf8(std::wstring(system, n));
    }
    while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) {
        base.pop_back();
    }
    char folder[CORE_PATH_SIZE] = "";
    AppendBounded(folder, base.c_str());
    AppendBounded(folder, "\\morvane-");
    AppendBounded(folder, UserLeaf().c_str());
    std::wstring wide;
    if (std::strlen(folder) >= CORE_PATH_SIZE - 2 || !WidePath(folder, &wide) ||
        !EnsurePrivateFolder(wide)) {
        return 0;
    }
    AppendBounded(folder, "\\");
    std::memcpy(buffer, folder, std::strlen(folder) + 1);
    return 1;
}

int TempFilePath(char* buffer, const char* name) {
    if (!TempFolderPath(buffer)) {
        return 0;
    }
    AppendBounded(buffer, name != nullptr ? name : "");
    return 1;
}

int FolderFreeBytes(const char* path, uint64_t* bytes) {
    if (bytes == nullptr) {
        return 0;
    }
    *bytes = 0;
    std::wstring wide;
    ULARGE_INTEGER available;
    if (path == nullptr || !WidePath(path, &wide) ||
        !GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
        return 0;
    }
    *bytes = available.QuadPart;
    return 1;
}
