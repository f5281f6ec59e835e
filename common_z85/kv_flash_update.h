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
};

// Chooses the boot loader, the program for the board (plan->boardOverride, or
// the context's) and the data sections its options ask for, lays the data
// region out (or takes the fixed places of a fixed-layout program), checks
// that everything fits in the context's flashSize, writes the new MainSetting
// and erases the server and track areas. Only PLAN_OK leaves a plan that
// KV_Machine_write may use; after PLAN_NO_ROOM nothing has been written, and
// after codes 2 to 7 no section has an address. The plan's results are reset
// at the start, so a plan may be checked again. Erase results are not part
// of the outcome (a failed erase is logged).
int32_t KV_Machine_checkParamAndMainSetting(MachineContext* context, WritePlan* plan,
                                            const UpdatePackage* package);

// Writes what a PLAN_OK check planned, in this order: GPS, voice, radar mute,
// update tool, OLED, the program (descriptor page, then image), the boot
// loader; then erases the ParamPage sector (resetSettings) and rewrites the
// client page from the package label (writeClientId). One progress bar
// (progressMode 2) over the sections, program and boot. On success reads the
// device information again and sends the finish command; the first failure
// ends the write with its code (nothing is retried or rolled back).
int32_t KV_Machine_write(MachineContext* context, const WritePlan* plan,
                         const UpdatePackage* package);

// Writes the program for the context's board: the AppFlagRecord page at
// 0x8000, then the image at 0x9000. With setMode 1 the progress restarts with
// every region written (progressMode 1) and statusText is cleared. 1 on
// success; 0 without an entry for the board, for an empty image, or when a
// write fails.
int KV_Machine_writeProgram(MachineContext* context, const UpdatePackage* package, int32_t setMode);

// Writes the package's boot section at address 0 with its scrambled flag and
// its writeOption as modeFlag. 1 on success, else 0 (also for an empty one).
int KV_Machine_writeBoot(const UpdatePackage* package, MachineContext* context);
