#include <cstring>

#include "common_z85/client_table.h"

namespace {

// 1 when the page begins with the NUL-terminated `text` (not empty).
int PageBeginsWith(const ClientPage* page, const char* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = std::strlen(text);
    return length != 0 && length <= sizeof(page->bytes) &&
           std::memcmp(page->bytes, text, length) == 0;
}

} // namespace

int32_t KV_Machine_findClient(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int32_t index = 0; index < CLIENT_TABLE_COUNT; ++index) {
        const char* entry = CLIENT_TABLE[index];
        size_t length = std::strlen(entry);
        // strncmp stops at the name's NUL, so a short name is never overread.
        if (length != 0 && std::strncmp(entry, name, length) == 0) {
            return index;
        }
    }
    return -1;
}

int KV_Machine_acceptClient(const ClientPage* page, const char* brandLabel) {
    if (page == nullptr) {
        return 0;
    }
    int32_t index = KV_Machine_findClient(reinterpret_cast<const char*>(page->bytes));
    if (index < 0) {
        return 1;
    }
    return PageBeginsWith(page, brandLabel) ||
           PageBeginsWith(page, CLIENT_TABLE[CLIENT_ID_ACCEPTED_A]) ||
           PageBeginsWith(page, CLIENT_TABLE[CLIENT_ID_ACCEPTED_B]);
}
