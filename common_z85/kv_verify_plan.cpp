// Comparing a device with a planned update, without writing.
#include "common_z85/device_failure.h"
#include "common_z85/flash_update_internal.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/write_plan.h"

// Reads back in the order KV_Machine_write sends the parts and stops at the first one that does
// not match, so later parts stay unchecked. The settings reset and the client page are not
// compared, even when the plan asks for them.
int32_t KV_Machine_verifyPlan(MachineContext* context, const WritePlan* plan,
                              const UpdatePackage* package) {
    if (context == nullptr || plan == nullptr || package == nullptr) {
        return FLASH_WRITE_BAD_ARGUMENT;
    }
    KV_Machine_clearFailure(context);
    PlanSection sections[FLASH_PLAN_SECTIONS];
    FlashUpdate_planSections(plan, sections);
    for (const PlanSection& s : sections) {
        // A section of size 0 is not in the plan and is passed over. A mismatch gives the same
        // result for every section; the section's own failure code is for writing.
        if (s.size != 0 && !FlashUpdate_readBack(context, s.name, s.address, s.data, s.size,
                                                 s.scrambled, s.modeFlag)) {
            return FLASH_WRITE_VERIFY_FAILED;
        }
    }
    if (plan->writeProgram != 0 && plan->programData != nullptr && plan->programSize != 0) {
        // The descriptor is built again from the image, just as the write builds it. The record
        // itself is plain, whatever form the image has.
        uint8_t record[12];
        FlashUpdate_appFlag(plan->programData, plan->programSize, plan->programScrambled, record);
        if (!FlashUpdate_readBack(context, "program descriptor", FLASH_APP_FLAG_ADDR, record,
                                  sizeof record, 0, 1) ||
            !FlashUpdate_readBack(context, "program", FLASH_PROGRAM_ADDR, plan->programData,
                                  plan->programSize, plan->programScrambled, 1)) {
            return FLASH_WRITE_VERIFY_FAILED;
        }
    }
    if (plan->writeBoot != 0 && package->boot.size != 0 &&
        !FlashUpdate_readBack(context, "boot loader", FLASH_BOOT_ADDR, package->boot.data,
                              package->boot.size, package->boot.scrambled,
                              static_cast<uint32_t>(package->boot.writeOption))) {
        return FLASH_WRITE_VERIFY_FAILED;
    }
    return FLASH_WRITE_OK;
}
