// The device pages kept on disk between updates: before the first write of a
// full update, the device's own pages as the information read found them
// (common_z85/own_pages.h), filed under the device's identity
// (common_z85/device_identity.h), one file per device in the user's data
// folder: $XDG_DATA_HOME/morvane/device-pages/ ($HOME/.local/share when
// XDG_DATA_HOME is unset; folders mode 0700, files 0600; core/data_folder.h).
//
// A file holds the identity, when it was kept, the pages and the boards of the
// programs the updates since then planned to write; it is replaced whole
// (written beside it, then renamed), so a crash leaves the old file or the new
// one. When the files are made and dropped: DevicePagesKeeper below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common_z85/machine_context.h"
#include "common_z85/own_pages.h"
#include "common_z85/write_plan.h"
#include "package/update_package.h"

enum { KEPT_PLANNED_BOARDS = 4 };

struct KeptPages {
    std::string identity;
    int64_t savedAt = 0; // seconds since 1970
    // Boards of the programs the updates since then planned, the last first
    // (0: none); an update that failed may have left any of them.
    uint32_t plannedBoards[KEPT_PLANNED_BOARDS] = {};
    OwnPages pages{};

    // Puts `board` first (once), the oldest going when all are taken.
    void AddPlannedBoard(uint32_t board);
};

// The file of `identity` in the data folder; "" when there is no data folder.
std::string KeptPagesPath(const std::string& identity);

enum KeptPagesLoad : int32_t {
    KEPT_PAGES_NONE = 0,       // no file for this identity
    KEPT_PAGES_LOADED = 1,     // `*out` holds them
    KEPT_PAGES_UNREADABLE = 2, // a file is there but damaged or of another format (`*why`)
};
int32_t LoadKeptPages(const std::string& identity, KeptPages* out, std::string* why);

// Writes the file of kept.identity. false with `*why` when it cannot be written.
bool SaveKeptPages(const KeptPages& kept, std::string* why);

// Removes the file of `identity` (nothing when there is none).
void DropKeptPages(const std::string& identity);

// One full update's use of the kept pages, on the update worker:
//   Prepare, before the first check of the plan (nothing is written before it):
//     - no file for the device: the pages as found are kept;
//     - a file whose pages equal those found: the device is as it was kept;
//       the file is written again (the planned board may differ);
//     - a file whose pages differ, when the device can be the one they were
//       kept from (OwnPages_explains: a failed update of it changed them):
//       they are put into the device context in place of those found, so the
//       plan starts from the device as it was; the file stays;
//     - a file that cannot belong to this device, or that cannot be read: it
//       is replaced by the pages as found, and a note says so.
//   RestoreClientPage, once the plan knows whether it rewrites the client
//   page: the kept client page, when the pages were put back and the flash's
//   client page (at the plan's place) is not the kept one.
//   Finish: after a successful update the file is dropped (the flash is now
//   what a clean update of the device leaves); after a failure it stays for
//   the next update, and a context that was not read again gets the pages
//   found back.
// Notes (English, for the log and kvtool) say what was kept, put back, or
// could not be.
class DevicePagesKeeper {
public:
    void Prepare(MachineContext* device, const UpdatePackage* package,
                 std::vector<std::string>* notes);
    const uint8_t* RestoreClientPage(const WritePlan& plan) const;
    void Finish(bool succeeded, std::vector<std::string>* notes);

    // A program-only update writes none of the pages: when a failed update
    // damaged them, a note says that only a full update puts them back.
    static void NoteProgramOnly(MachineContext* device, std::vector<std::string>* notes);

    bool Restoring() const { return m_restoring; }

private:
    MachineContext* m_device = nullptr;
    std::string m_identity;
    KeptPages m_kept;
    OwnPages m_found{};
    bool m_prepared = false;
    bool m_restoring = false;
};
