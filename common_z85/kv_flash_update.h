// The flash update: planning the layout for the device's program and writing
// boot loader, program and data sections into the device's flash.
//
// A full update runs KV_Machine_checkParamAndMainSetting on the information
// last read, then KV_Machine_write with the same plan and package. When the
// check answers PLAN_NO_ROOM the caller may merge province data into the
// package, set the plan's provinceMode and check again with the plan as the
// first check left it. A package with a single program is written with
// KV_Machine_writeProgram alone.
//
// Everything runs on the caller's thread (the progress callback too); no
// other device operation may run on the context meanwhile. Every step is
// logged under the source "..\common_z85\KV_Machine".
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"
#include "common_z85/write_plan.h"
#include "package/update_package.h"

// Results of KV_Machine_checkParamAndMainSetting.
enum {
    PLAN_OK = 0,              // plan complete; MainSetting written when anything changed
    PLAN_NO_ROOM = 1,         // the data do not fit; requiredEnd and gpsRoom set, nothing written
    PLAN_NO_VOICE = 2,        // writeVoice set and the voice section the program needs is empty
    PLAN_NO_GPS = 3,          // writeGps set and the GPS section the program needs is empty
    PLAN_NO_OLED = 4,         // the program needs OLED data and the package has none
    PLAN_SETTINGS_FAILED = 5, // writing the SettingsPages failed
    PLAN_NO_PROGRAM = 6,      // writeProgram not set, no entry for the board, or no image
                              // (also for a null context, plan or package)
    PLAN_NO_BOOT = 7,         // writeBoot not set or the package's boot section empty
    PLAN_DEVICE_UNREAD = 8,   // the device's last information read did not succeed (it did
                              // not answer, or its client was refused): nothing written
    PLAN_ERASE_FAILED = 9,    // an erase of the check failed (the other MainSetting home,
                              // the server or track area, the fixed-layout homes)
    PLAN_VERIFY_FAILED = 10,  // verify: what the check wrote did not read back; dry run:
                              // the device's MainSetting differs from the one planned
};

// Results of KV_Machine_write.
enum {
    FLASH_WRITE_OK = 0,
    FLASH_WRITE_BAD_ARGUMENT = -1, // null context, plan or package; nothing sent
    FLASH_WRITE_BOOT_FAILED = -2,  // boot loader
    FLASH_WRITE_PROGRAM_FAILED = -3,
    FLASH_WRITE_VOICE_FAILED = -4,
    FLASH_WRITE_RADAR_MUTE_FAILED = -5,
    FLASH_WRITE_TOOL_FAILED = -6, // update tool or OLED
    FLASH_WRITE_GPS_FAILED = -7,
    FLASH_WRITE_SETTINGS_RESET_FAILED = -8, // the erase of the ParamPage sector
    FLASH_WRITE_CLIENT_PAGE_FAILED = -9,    // the erase or the write of the client page
    FLASH_WRITE_REREAD_FAILED = -10,        // the information read after the write
    FLASH_WRITE_FINISH_FAILED = -11,        // the finish command
    FLASH_WRITE_VERIFY_FAILED = -12,        // verify: an area did not read back as written
};

// The step a PLAN_* or FLASH_WRITE_* code stands for, in a few English words
// ("writing the GPS data"); "" for success.
const char* KV_Machine_planResultText(int32_t code);
const char* KV_Machine_writeResultText(int32_t code);

// PLAN_DEVICE_UNREAD unless the context's last information read succeeded,
// else PLAN_OK. Sends nothing.
int32_t KV_Machine_checkDeviceRead(const MachineContext* context);

// Chooses the boot loader, the program for the board (plan->boardOverride, or
// the context's) and the data sections its options ask for, lays the data
// region out (or takes the fixed places of a fixed-layout program), checks
// that everything fits in the context's flashSize, writes the new MainSetting
// and erases the server and track areas. Only PLAN_OK leaves a plan that
// KV_Machine_write may use; after PLAN_NO_ROOM and PLAN_DEVICE_UNREAD nothing
// has been written, and after codes 2 to 7 no section has an address. The
// plan's results are reset at the start, so a plan may be checked again.
// Every erase and write is checked: the first failure ends the check (its
// step noted, device_failure.h) and nothing more is sent. An erase that is
// refused before anything is sent (a track area of no whole sectors) is
// logged and skipped. With plan->verify each area is read back at once;
// with plan->dryRun nothing is written (see WritePlan).
int32_t KV_Machine_checkParamAndMainSetting(MachineContext* context, WritePlan* plan,
                                            const UpdatePackage* package);

// Writes what a PLAN_OK check planned, in this order: GPS, voice, radar mute,
// update tool, OLED, the program (descriptor page, then image), the boot
// loader; then erases the ParamPage sector (resetSettings) and rewrites the
// client page from the package label (writeClientId) or puts the device's own
// page back (restoreClientPage). One progress bar
// (progressMode 2) over the sections, program and boot. Then reads the
// device information again and sends the finish command. Every step is
// checked, the closing pages, the information read and the finish included;
// the first failure ends the write with its code and its step noted
// (device_failure.h); nothing more is sent, nothing is retried or rolled
// back. With plan->verify every area is read back right after it is written
// (FLASH_WRITE_VERIFY_FAILED at the first difference).
int32_t KV_Machine_write(MachineContext* context, const WritePlan* plan,
                         const UpdatePackage* package);

// Compares the device with a plan of a PLAN_OK check (a dry run): the data
// sections, the program descriptor and image, and the boot loader, at the
// plan's addresses, in the order KV_Machine_write writes them. Writes
// nothing. FLASH_WRITE_OK when all match; FLASH_WRITE_VERIFY_FAILED with the
// first differing address noted (device_failure.h); FLASH_WRITE_BAD_ARGUMENT.
int32_t KV_Machine_verifyPlan(MachineContext* context, const WritePlan* plan,
                              const UpdatePackage* package);

// Writes the program for the context's board: the AppFlagRecord page at
// 0x8000, then the image at 0x9000. With setMode 1 the progress restarts with
// every region written (progressMode 1) and statusText is cleared. 1 on
// success; 0 without an entry for the board, for an empty image, or when a
// write fails.
int KV_Machine_writeProgram(MachineContext* context, const UpdatePackage* package, int32_t setMode);

// KV_Machine_writeProgram with a result code that names the failed step
// (FLASH_WRITE_PROGRAM_FAILED, or FLASH_WRITE_VERIFY_FAILED when `verify`
// reads an area back that differs), the step noted on the context.
int32_t KV_Machine_writeProgramOnly(MachineContext* context, const UpdatePackage* package,
                                    int32_t setMode, int32_t verify);

// Writes the package's boot section at address 0 with its scrambled flag and
// its writeOption as modeFlag. 1 on success, else 0 (also for an empty one).
int KV_Machine_writeBoot(const UpdatePackage* package, MachineContext* context);
