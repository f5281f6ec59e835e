/*
 * Keeps a device's own pages in a checked file while a full update runs, so that a later update
 * can start from them if this one fails. Prepare reads the pages from the device context, compares
 * them with the file's, and either puts the kept ones into the context or writes the file anew.
 * RestoreClientPage and Finish then work from what Prepare left in the members, so Prepare has to
 * run first. Finish removes the file after a success and leaves it in place after a failure.
 * Problems with the file become notes and do not stop the update.
 */
#include "session/device_pages_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common_z85/device_identity.h"
#include "common_z85/hid_link.h"
#include "common_z85/program_lookup.h"
#include "core/data_folder.h"
#include "core/le.h"
#include "core/log.h"

namespace {

constexpr char kFolder[] = "device-pages";
// Exactly eight characters with no NUL, so it is compared by memcmp and not as a string.
constexpr uint8_t kMagic[8] = {'K', 'V', 'P', 'A', 'G', 'E', 'S', '1'};

// The file, little-endian, summed.
struct __attribute__((packed)) KeptPagesRecord {
    uint8_t magic[8];
    uint8_t size[4]; // sizeof(KeptPagesRecord)
    uint8_t savedAt[8];
    uint8_t plannedBoards[KEPT_PLANNED_BOARDS][4];
    uint8_t layout502[4];
    uint8_t settingsDefaulted[4];
    uint8_t flashSize[4];
    uint8_t paramVersion[4];
    char identity[DEVICE_IDENTITY_SIZE]; // NUL-terminated
    // The five pages are stored as their raw bytes. A change of their sizes changes the record's
    // size, and files written before are then refused on loading.
    MainSetting mainSetting;
    ExtSetting extSetting;
    ReservedPage reservedPage;
    ParamPage paramPage;
    ClientPage clientPage;
    uint8_t sum[4]; // byte sum of everything before it
};
// The 28 is size (4), savedAt (8) and the four 4-byte fields from layout502 to paramVersion; the
// last 4 is the sum.
static_assert(sizeof(KeptPagesRecord) == 8 + 28 + 4 * KEPT_PLANNED_BOARDS + DEVICE_IDENTITY_SIZE +
                                             MAIN_SETTING_SIZE + EXT_SETTING_SIZE + 3 * 256 + 4,
              "KeptPagesRecord has no padding");

// The addition wraps modulo 2^32. Saving and loading must sum the same range, which both end at
// the offset of the sum field.
uint32_t Sum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += bytes[i];
    }
    return sum;
}

// A file name for `identity`: its plain characters, then a hash of all of it,
// so that no identity can name a path and two never share a name in practice
// (the file keeps the whole identity, compared on loading).
std::string FileName(const std::string& identity) {
    std::string name;
    for (char c : identity) {
        // Bounds the file name: 96 characters, 17 for the dash and hash and 6 for the ending make
        // at most 119.
        if (name.size() >= 96) {
            break;
        }
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        // A slash becomes an underscore too, so "a/b c" gives "a_b_c" and stays one name within
        // the folder.
        name += plain ? c : '_';
    }
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    // Runs over the whole identity, so two that differ only after the cut at 96 characters, or
    // only in replaced characters, still get different hashes in practice.
    for (char c : identity) {
        // Without the cast a negative char would be sign-extended and flip the upper bits of the
        // hash, giving other names where char is signed.
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    char tail[24];
    std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
    return name + tail + ".pages";
}

// Local time to the minute, or an empty text when the time cannot be converted.
std::string DateText(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    char text[32] = "";
    if (localtime_r(&t, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    }
    return text;
}

// The lowest byte is the first character: 0x34333231 gives "1234". A zero byte ends the text
// early, so 0x00003231 gives "12".
std::string BoardText(uint32_t board) {
    char text[5] = {static_cast<char>(board), static_cast<char>(board >> 8),
                    static_cast<char>(board >> 16), static_cast<char>(board >> 24), 0};
    for (int i = 0; i < 4; ++i) {
        // Bytes from 0x80 up are caught either way: as negative values below 0x20 where char is
        // signed, above 0x7E where it is not.
        if (text[i] != 0 && (text[i] < 0x20 || text[i] > 0x7E)) {
            text[i] = '?';
        }
    }
    return text;
}

// The board of the program that a plan of `package` for the board of `pages`
// writes (0: none).
uint32_t PlannedBoard(const UpdatePackage* package, const OwnPages& pages) {
    const ProgramEntry* entry = KV_Machine_findProgramEntry(package, OwnPages_board(&pages));
    return entry != nullptr ? entry->boardId : 0;
}

std::string IdentityOf(MachineContext* device) {
    char identity[DEVICE_IDENTITY_SIZE];
    // The link is asked for its path only while the device is connected; otherwise an empty path
    // is passed on.
    const char* path = KV_Machine_isConnected(device) ? HidLink_path(device->channel->link) : "";
    if (!KV_Machine_deviceIdentity(path, nullptr, identity, sizeof identity)) {
        return "";
    }
    return identity;
}

} // namespace

void KeptPages::AddPlannedBoard(uint32_t board) {
    // Zero marks a free slot, so it must not be entered as a board.
    if (board == 0) {
        return;
    }
    // Assumes the last slot, so a new board pushes the oldest out; a board already listed moves
    // forward from its own slot. With A, B, C, D, adding E gives E, A, B, C, while adding C gives
    // C, A, B, D.
    int at = KEPT_PLANNED_BOARDS - 1;
    for (int i = 0; i < KEPT_PLANNED_BOARDS; ++i) {
        if (plannedBoards[i] == board) {
            at = i;
            break;
        }
    }
    // Goes from the back to the front, so each entry is copied before it is overwritten.
    for (; at > 0; --at) {
        plannedBoards[at] = plannedBoards[at - 1];
    }
    plannedBoards[0] = board;
}

std::string KeptPagesPath(const std::string& identity) {
    char folder[CORE_PATH_SIZE];
    if (identity.empty() || !DataFolderPath(folder, kFolder)) {
        return "";
    }
    return folder + FileName(identity);
}

// `*out` is written only after the whole record has passed its checks, so it is unchanged unless
// KEPT_PAGES_LOADED is returned. `*why` stays empty when there is simply no file.
int32_t LoadKeptPages(const std::string& identity, KeptPages* out, std::string* why) {
    why->clear();
    const std::string path = KeptPagesPath(identity);
    if (path.empty()) {
        return KEPT_PAGES_NONE;
    }
    KeptPagesRecord record;
    const int32_t read = DataFileReadExactly(path.c_str(), &record, sizeof record);
    if (read == DATA_FILE_MISSING) {
        return KEPT_PAGES_NONE;
    }
    auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    // The read result is tested first because the record is not initialised and has defined
    // contents only after a full read. The last test ensures that the identity ends within its
    // field before it is compared as a string.
    if (read != DATA_FILE_READ || std::memcmp(record.magic, kMagic, sizeof kMagic) != 0 ||
        LoadLe32(record.size) != sizeof record ||
        LoadLe32(record.sum) != Sum(bytes, offsetof(KeptPagesRecord, sum)) ||
        record.identity[sizeof record.identity - 1] != '\0') {
        *why = path + ": not a file of kept device pages, or damaged";
        return KEPT_PAGES_UNREADABLE;
    }
    if (identity != record.identity) {
        return KEPT_PAGES_NONE; // another identity whose name hashes alike
    }
    out->identity = record.identity;
    out->savedAt = static_cast<int64_t>(LoadLe64(record.savedAt));
    for (int i = 0; i < KEPT_PLANNED_BOARDS; ++i) {
        out->plannedBoards[i] = LoadLe32(record.plannedBoards[i]);
    }
    OwnPages& p = out->pages;
    // Any part of OwnPages that is not assigned below is zero and not left over from the caller.
    std::memset(&p, 0, sizeof p);
    p.layout502 = static_cast<int32_t>(LoadLe32(record.layout502));
    p.settingsDefaulted = static_cast<int32_t>(LoadLe32(record.settingsDefaulted));
    p.flashSize = LoadLe32(record.flashSize);
    p.paramVersion = static_cast<int32_t>(LoadLe32(record.paramVersion));
    p.mainSetting = record.mainSetting;
    p.extSetting = record.extSetting;
    p.reservedPage = record.reservedPage;
    p.paramPage = record.paramPage;
    p.clientPage = record.clientPage;
    return KEPT_PAGES_LOADED;
}

bool SaveKeptPages(const KeptPages& kept, std::string* why) {
    why->clear();
    const std::string path = KeptPagesPath(kept.identity);
    // The identity needs room for its NUL, which loading insists on.
    if (path.empty() || kept.identity.size() >= DEVICE_IDENTITY_SIZE) {
        *why = "no private data folder ($XDG_DATA_HOME/morvane/device-pages)";
        return false;
    }
    KeptPagesRecord record;
    // Clears the rest of the identity field after its NUL. Loading tests the field's last byte,
    // and stray stack contents would otherwise reach the file.
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.magic, kMagic, sizeof kMagic);
    StoreLe32(record.size, sizeof record);
    StoreLe64(record.savedAt, static_cast<uint64_t>(kept.savedAt));
    for (int i = 0; i < KEPT_PLANNED_BOARDS; ++i) {
        StoreLe32(record.plannedBoards[i], kept.plannedBoards[i]);
    }
    const OwnPages& p = kept.pages;
    StoreLe32(record.layout502, static_cast<uint32_t>(p.layout502));
    StoreLe32(record.settingsDefaulted, static_cast<uint32_t>(p.settingsDefaulted));
    StoreLe32(record.flashSize, p.flashSize);
    StoreLe32(record.paramVersion, static_cast<uint32_t>(p.paramVersion));
    std::memcpy(record.identity, kept.identity.c_str(), kept.identity.size() + 1);
    record.mainSetting = p.mainSetting;
    record.extSetting = p.extSetting;
    record.reservedPage = p.reservedPage;
    record.paramPage = p.paramPage;
    record.clientPage = p.clientPage;
    auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    // Has to be the last field set, since it covers all the bytes before it.
    StoreLe32(record.sum, Sum(bytes, offsetof(KeptPagesRecord, sum)));

    if (!DataFileReplace(path.c_str(), &record, sizeof record)) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void DropKeptPages(const std::string& identity) {
    const std::string path = KeptPagesPath(identity);
    if (!path.empty()) {
        DataFileRemove(path.c_str());
    }
}

// ---- DevicePagesKeeper --------------------------------------------------------

void DevicePagesKeeper::Prepare(MachineContext* device, const UpdatePackage* package,
                                std::vector<std::string>* notes) {
    // Cleared before the early return below, so that a keeper used again for a device without an
    // identity makes Finish do nothing and RestoreClientPage return null.
    m_prepared = false;
    m_restoring = false;
    m_device = device;
    m_identity = IdentityOf(device);
    if (m_identity.empty()) {
        notes->push_back("the device has no identity: its own pages are not kept");
        return;
    }
    m_prepared = true;
    // Must be taken before the kept pages may replace those in the context: RestoreClientPage and
    // Finish need the pages as they were found.
    OwnPages_fromContext(device, &m_found);
    std::string why;
    KeptPages kept;
    const int32_t loaded = LoadKeptPages(m_identity, &kept, &why);
    // Equal pages need no note: the code below writes them again with a new date and only the
    // board planned now.
    if (loaded == KEPT_PAGES_LOADED && !OwnPages_equal(&kept.pages, &m_found)) {
        if (OwnPages_explains(&kept.pages, kept.plannedBoards, KEPT_PLANNED_BOARDS, &m_found)) {
            // An update of this device failed after it changed some of them:
            // the plan starts from the device as it was.
            m_restoring = true;
            OwnPages_toContext(&kept.pages, device);
            notes->push_back("the device's own pages differ from those kept on " +
                             DateText(kept.savedAt) +
                             " before an update of it that did not end: the update starts "
                             "from the kept ones");
        } else {
            notes->push_back("the pages kept for " + m_identity + " on " + DateText(kept.savedAt) +
                             " (board " + BoardText(OwnPages_board(&kept.pages)) +
                             ") cannot be this device's: they are replaced by its own");
        }
    } else if (loaded == KEPT_PAGES_UNREADABLE) {
        notes->push_back(why + ": replaced by the device's own pages");
    }
    // When restoring, the date and the earlier planned boards stay as loaded, since a further
    // failure could still leave the program of any of those updates.
    if (!m_restoring) {
        // The pages as found are the device's: kept anew, with no update planned yet.
        kept = KeptPages();
        kept.pages = m_found;
        kept.savedAt = static_cast<int64_t>(std::time(nullptr));
    }
    kept.identity = m_identity;
    // The program is looked up for the board of the kept pages, which when restoring may differ
    // from the board found on the device.
    kept.AddPlannedBoard(PlannedBoard(package, kept.pages));
    m_kept = kept;
    if (!SaveKeptPages(kept, &why)) {
        // With a restore under way the earlier file still exists, so Finish must still remove it
        // after a success. Otherwise nothing was kept and Finish has nothing to do.
        m_prepared = m_restoring; // a file that is there still counts
        notes->push_back("the device's own pages could not be kept (" + why +
                         "): should this update fail, the next one cannot put them back");
    }
    LogWrite(__FILE__, __LINE__, __func__, "device pages of %s %s", m_identity.c_str(),
             m_restoring ? "put back from the kept file" : "kept");
}

const uint8_t* DevicePagesKeeper::RestoreClientPage(const WritePlan& plan) const {
    // A plan that writes the client page itself needs no separate restoring of it.
    if (!m_restoring || plan.writeClientId != 0) {
        return nullptr;
    }
    // The page found was read at the place of the layout found; only there
    // does it tell what the flash holds at the plan's place.
    const bool same =
        m_found.layout502 == plan.layout502 &&
        std::memcmp(&m_found.clientPage, &m_kept.pages.clientPage, sizeof(ClientPage)) == 0;
    // The pointer leads into m_kept, so it holds until the next Prepare or the end of the keeper.
    // Equal bytes are not enough: if the layout found differs from the plan's, the kept page is
    // returned all the same.
    return same ? nullptr : m_kept.pages.clientPage.bytes;
}

void DevicePagesKeeper::Finish(bool succeeded, std::vector<std::string>* notes) {
    if (!m_prepared) {
        return;
    }
    if (!succeeded) {
        OwnPages now;
        OwnPages_fromContext(m_device, &now);
        // A context that differs from the kept pages was changed after Prepare and is newer than
        // m_found, so it is left alone.
        if (m_restoring && OwnPages_equal(&now, &m_kept.pages)) {
            // Not read again since: the context shows the device as last read.
            OwnPages_toContext(&m_found, m_device);
        }
        if (m_restoring) {
            notes->push_back("the device's own pages kept on " + DateText(m_kept.savedAt) +
                             " stay kept for the next update");
        }
        return;
    }
    // A file left behind here would make the next Prepare compare the device with pages from
    // before this update.
    DropKeptPages(m_identity);
    if (m_restoring) {
        notes->push_back("the device's own pages kept on " + DateText(m_kept.savedAt) +
                         " were put back: main setting, settings pages and client page as "
                         "a clean update of the device leaves them");
    }
}

// Only reads: neither the context nor the file is changed, and an unreadable file is passed over
// without a note.
void DevicePagesKeeper::NoteProgramOnly(MachineContext* device, std::vector<std::string>* notes) {
    const std::string identity = IdentityOf(device);
    KeptPages kept;
    std::string why;
    if (identity.empty() || LoadKeptPages(identity, &kept, &why) != KEPT_PAGES_LOADED) {
        return;
    }
    OwnPages found;
    OwnPages_fromContext(device, &found);
    // The same two tests as in Prepare, so the note appears just where a full update would restore
    // the kept pages.
    if (!OwnPages_equal(&kept.pages, &found) &&
        OwnPages_explains(&kept.pages, kept.plannedBoards, KEPT_PLANNED_BOARDS, &found)) {
        notes->push_back("the device's own pages differ from those kept on " +
                         DateText(kept.savedAt) +
                         " before an update of it that did not end: a program-only package "
                         "does not write them; a full update puts them back");
    }
}
