// Pieces the flash update's check and write share. Internal to common_z85.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"
#include "common_z85/write_plan.h"

// Source name of every flash update log line (the console shows "KV_Machine").
inline constexpr char FLASH_UPDATE_LOG_SOURCE[] = "..\\common_z85\\KV_Machine";

// One data section of a plan as the write and the read-back check see it.
struct PlanSection {
    const char* logFormat; // the write's log line, with address and size
    const char* writeStep; // the step noted when its write fails ("write gps data")
    const char* name;      // the step noted when its read-back differs ("gps data")
    uint32_t address;
    const uint8_t* data;
    uint32_t size; // 0: not written
    int32_t scrambled;
    uint32_t modeFlag;
    int32_t failure; // FLASH_WRITE_* when its write fails
};

enum { FLASH_PLAN_SECTIONS = 5 };

// The plan's data sections in the order they are written: GPS, voice, radar
// mute, update tool (always mode flag 0), OLED; the others take the plan's
// data mode.
void FlashUpdate_planSections(const WritePlan* plan, PlanSection out[FLASH_PLAN_SECTIONS]);

// Results of FlashUpdate_erase.
enum {
    FLASH_ERASE_DONE = 0,    // the device erased the area
    FLASH_ERASE_SKIPPED = 1, // refused before anything was sent (area not whole sectors);
                             // logged, as the sequence has it
    FLASH_ERASE_FAILED = 2,  // the erase was sent and failed: the step is noted
    FLASH_ERASE_DIFFERS = 3, // with `verify`: the area did not read back erased (noted)
};

// Erases `length` bytes at `address` for the step `step` (logged under
// `function`). With `verify`, an erased area is read back and must be all
// 0xFF, else FLASH_ERASE_DIFFERS.
int32_t FlashUpdate_erase(MachineContext* context, uint32_t address, uint32_t length,
                          const char* function, const char* step, int32_t verify);

// Reads back what a write sent (see KV_Machine_compareRegion) and notes a
// difference ("<step> read back" at the first differing address) or a failed
// read. The read-back moves no progress bar. 1 when the flash holds it.
int FlashUpdate_readBack(MachineContext* context, const char* step, uint32_t address,
                         const uint8_t* data, uint32_t length, int32_t scrambled,
                         uint32_t modeFlag);

// Writes a section with KV_Machine_writeRegion and, with `verify`, reads it
// back. Notes the failed step. 1 on success; 0 when the write failed (then
// `*readBackFailed` = 0) or the read-back did not match (then 1).
int FlashUpdate_writeSection(MachineContext* context, const char* step, uint32_t address,
                             const uint8_t* data, uint32_t length, int32_t scrambled,
                             uint32_t modeFlag, int32_t verify, int* readBackFailed);

// Writes a program image: the AppFlagRecord page at 0x8000 (sum over the
// unscrambled image when `scrambled`), then the image at 0x9000, both with
// modeFlag 1, logged under KV_Machine_writeProgram; each read back with
// `verify`. 1 on success; 0 for an empty image or a failed write (nothing
// written after the first failure), with `*readBackFailed` as above.
int FlashUpdate_writeProgramImage(MachineContext* context, const uint8_t* image, uint32_t size,
                                  int32_t scrambled, int32_t verify, int* readBackFailed);

// The AppFlagRecord of a program image (tag, size, plain byte sum).
void FlashUpdate_appFlag(const uint8_t* image, uint32_t size, int32_t scrambled, uint8_t out[12]);
