// Writing a checked plan: data sections, program, boot loader, then the
// settings reset and the client page, with one progress bar over it all.
#include <cstring>

#include "common_z85/device_failure.h"
#include "common_z85/flash_update_internal.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_region.h"
#include "common_z85/progress.h"
#include "core/log.h"

namespace {

const char kWrite[] = "KV_Machine_write";

// Works in 64 bits because adding a page to a size near UINT32_MAX would wrap in 32 and give a
// tiny result. A size of 0 stays 0, a whole number of pages stays as it is, and one byte more
// costs a full further page.
uint64_t RoundPage(uint32_t size) {
    return (static_cast<uint64_t>(size) + FLASH_PAGE_SIZE - 1) / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
}

// What moves over the link for the sections, program and boot: each rounded
// to whole pages. The descriptor page and the client page are not counted.
uint32_t ProgressTotal(const WritePlan* plan) {
    // Seven rounded 32-bit sizes fit easily in 64 bits, so the sum cannot wrap before it is
    // limited below.
    uint64_t total = RoundPage(plan->bootSize) + RoundPage(plan->programSize) +
                     RoundPage(plan->voiceSize) + RoundPage(plan->radarMuteSize) +
                     RoundPage(plan->updateToolSize) + RoundPage(plan->gpsSize) +
                     RoundPage(plan->oledSize);
    // The progress counters are 32-bit: a larger total is held at the maximum, since cutting off
    // its high bits would leave a total smaller than the data.
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

// The client page as the update leaves it: `page` (the package label, or
// the device's own page put back), then 0xFF to the end of its sector.
int32_t WriteClientPage(MachineContext* context, const WritePlan* plan, const uint8_t* page,
                        const char* logFormat) {
    // `page` may point at the label, and sizeof(ClientPage) bytes are read from it below; a
    // shorter label would be read past its end.
    static_assert(sizeof(UpdatePackage::label) == sizeof(ClientPage), "a label fills a page");
    uint32_t address = ClientPage_address(plan->layout502);
    LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWrite, logFormat, address,
             static_cast<uint32_t>(FLASH_SECTOR_SIZE));
    // The erase covers the whole sector although only its start is written afterwards. It runs
    // with its own check off (the last 0), because the comparison below covers the same sector.
    if (FlashUpdate_erase(context, address, FLASH_SECTOR_SIZE, kWrite, "erase the client page",
                          0) != FLASH_ERASE_DONE) {
        return FLASH_WRITE_CLIENT_PAGE_FAILED;
    }
    int readBackFailed = 0;
    // Sent plain, with mode 0 and without a check, so readBackFailed is not consulted here; a
    // failure is a write failure.
    if (!FlashUpdate_writeSection(context, "write the client page", address, page,
                                  sizeof(ClientPage), 0, 0, 0, &readBackFailed)) {
        return FLASH_WRITE_CLIENT_PAGE_FAILED;
    }
    if (plan->verify != 0) {
        // The expected content is a full sector, not just the page, so bytes the erase left behind
        // after the page are found too.
        uint8_t sector[FLASH_SECTOR_SIZE];
        std::memset(sector, 0xFF, sizeof sector);
        std::memcpy(sector, page, sizeof(ClientPage));
        if (!FlashUpdate_readBack(context, "write the client page", address, sector, sizeof sector,
                                  0, 0)) {
            return FLASH_WRITE_VERIFY_FAILED;
        }
    }
    return FLASH_WRITE_OK;
}

} // namespace

// Both the write and the comparison take their sections from here, so addresses, scrambling and
// mode cannot differ between them. The array order is the order on the link. Entries of size 0 are
// filled in like the others; callers must skip them.
void FlashUpdate_planSections(const WritePlan* plan, PlanSection out[FLASH_PLAN_SECTIONS]) {
    // The flag is inverted: 0 in the plan gives mode 1, and any other value gives mode 0.
    const uint32_t dataMode = plan->dataModeFlag == 0 ? 1 : 0;
    out[0] = {"write gps data[0x%X][0x%X]",
              "write gps data",
              "gps data",
              plan->gpsAddr,
              plan->gpsData,
              plan->gpsSize,
              plan->gpsScrambled,
              dataMode,
              FLASH_WRITE_GPS_FAILED};
    out[1] = {"write voice data[0x%X][0x%X]",
              "write voice data",
              "voice data",
              plan->voiceAddr,
              plan->voiceData,
              plan->voiceSize,
              plan->voiceScrambled,
              dataMode,
              FLASH_WRITE_VOICE_FAILED};
    out[2] = {"write radar mute data[0x%X][0x%X]",
              "write radar mute data",
              "radar mute data",
              plan->radarMuteAddr,
              plan->radarMuteData,
              plan->radarMuteSize,
              plan->radarMuteScrambled,
              dataMode,
              FLASH_WRITE_RADAR_MUTE_FAILED};
    // The update tool is sent with mode 0 whatever dataModeFlag says; the other four sections
    // follow the flag.
    out[3] = {"write update tool data[0x%X][0x%X]",
              "write update tool data",
              "update tool data",
              plan->updateToolAddr,
              plan->updateToolData,
              plan->updateToolSize,
              plan->updateToolScrambled,
              0,
              FLASH_WRITE_TOOL_FAILED};
    out[4] = {"write oled data data[0x%X][0x%X]",
              "write oled data",
              "oled data",
              plan->oledAddr,
              plan->oledData,
              plan->oledSize,
              plan->oledScrambled,
              dataMode,
              FLASH_WRITE_TOOL_FAILED};
}

// The first failure ends the run and nothing is rolled back: if the program fails, the data
// sections are already new, while the boot loader, settings page and client page are still
// untouched. The plan, the package and the data they point to must stay valid until the call
// returns.
int32_t KV_Machine_write(MachineContext* context, const WritePlan* plan,
                         const UpdatePackage* package) {
    if (context == nullptr || plan == nullptr || package == nullptr) {
        return FLASH_WRITE_BAD_ARGUMENT;
    }
    KV_Machine_clearFailure(context);
    context->progressMode = PROGRESS_MODE_FULL;
    context->statusText[0] = '\0';
    // The scale has to be known before the first section moves, so the total is taken from the
    // plan up front.
    KV_Machine_progressBegin(context, ProgressTotal(plan));

    PlanSection sections[FLASH_PLAN_SECTIONS];
    FlashUpdate_planSections(plan, sections);
    // Tells a section that was written but read back differently from one that could not be
    // written. Each failure returns at once, so a flag set by one section cannot colour the result
    // of a later one.
    int readBackFailed = 0;
    for (const PlanSection& s : sections) {
        if (s.size == 0) {
            continue;
        }
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWrite, s.logFormat, s.address, s.size);
        if (!FlashUpdate_writeSection(context, s.writeStep, s.address, s.data, s.size, s.scrambled,
                                      s.modeFlag, plan->verify, &readBackFailed)) {
            return readBackFailed ? FLASH_WRITE_VERIFY_FAILED : s.failure;
        }
    }

    // The program the check planned for (the board it looked up), so that the
    // MainSetting just written and the program always belong together.
    if (plan->writeProgram != 0 &&
        !FlashUpdate_writeProgramImage(context, plan->programData, plan->programSize,
                                       plan->programScrambled, plan->verify, &readBackFailed)) {
        return readBackFailed ? FLASH_WRITE_VERIFY_FAILED : FLASH_WRITE_PROGRAM_FAILED;
    }
    if (plan->writeBoot != 0) {
        // The boot loader's bytes, scrambling and write option come from the package; the plan
        // only decides whether it is written.
        const BootSection& boot = package->boot;
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, "KV_Machine_writeBoot",
                 "write boot data[0x%X][0x%X]", FLASH_BOOT_ADDR, boot.size);
        if (!FlashUpdate_writeSection(context, "write the boot loader", FLASH_BOOT_ADDR, boot.data,
                                      boot.size, boot.scrambled,
                                      static_cast<uint32_t>(boot.writeOption), plan->verify,
                                      &readBackFailed)) {
            return readBackFailed ? FLASH_WRITE_VERIFY_FAILED : FLASH_WRITE_BOOT_FAILED;
        }
    }

    // The closing pages are part of the update: a failure here fails it.
    if (plan->resetSettings != 0) {
        uint32_t address = ParamPage_address(plan->layout502);
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWrite, "reset setting data[0x%X][0x%X]",
                 address, static_cast<uint32_t>(FLASH_SECTOR_SIZE));
        // The erase has three outcomes: done, done but not blank when read back, and failed. The
        // second counts as a verify failure, like a section that reads back differently; anything
        // else is a failed reset.
        int32_t erased = FlashUpdate_erase(context, address, FLASH_SECTOR_SIZE, kWrite,
                                           "erase the settings page", plan->verify);
        if (erased != FLASH_ERASE_DONE) {
            return erased == FLASH_ERASE_DIFFERS ? FLASH_WRITE_VERIFY_FAILED
                                                 : FLASH_WRITE_SETTINGS_RESET_FAILED;
        }
    }
    // A new client id wins over putting the old page back: with both set, the label is written and
    // restoreClientPage is ignored. With neither, the client page is not touched.
    if (plan->writeClientId != 0 || plan->restoreClientPage != nullptr) {
        int32_t result =
            plan->writeClientId != 0
                ? WriteClientPage(context, plan, package->label, "write client id data[0x%X][0x%X]")
                : WriteClientPage(context, plan, plan->restoreClientPage,
                                  "put back the client page[0x%X][0x%X]");
        if (result != FLASH_WRITE_OK) {
            return result;
        }
    }

    // Reached only when every planned write succeeded; the two steps that follow can still fail
    // the update, but they move no planned data.
    KV_Machine_progressEnd(context);
    // The device as it is now; a read that fails leaves its state unknown
    // and no finish is sent to a device that stopped answering.
    if (!KV_Machine_readInfo(context)) {
        // The read may already have noted the exact step that failed. The general text is used
        // only when the note is empty, so it does not replace the better one.
        if (context->failure.step[0] == '\0') {
            KV_Machine_noteFailure(context, "read the device information again", 0, 0);
        }
        return FLASH_WRITE_REREAD_FAILED;
    }
    // The connection is tested first because the finish command takes the channel from the
    // context. A lost connection and a refused finish give the same result.
    if (!KV_Machine_isConnected(context) || !KV_Machine_finish(context->channel)) {
        KV_Machine_noteFailure(context, "send the finish command", 0, 0);
        return FLASH_WRITE_FINISH_FAILED;
    }
    return FLASH_WRITE_OK;
}
